# fish completion for corvane-cli, installed as share/fish/vendor_completions.d/corvane-cli.fish.

set -l subcommands status positions orders accounts probe-history help
set -l reports status positions orders accounts

complete -c corvane-cli -f
complete -c corvane-cli -n "not __fish_seen_subcommand_from $subcommands" -s c -l config -r -F -d 'Path to config file'
complete -c corvane-cli -n "not __fish_seen_subcommand_from $subcommands" -s V -l version -d 'Print version'
complete -c corvane-cli -s h -l help -d 'Print help'

complete -c corvane-cli -n "not __fish_seen_subcommand_from $subcommands" -a status -d 'Connect and show account status'
complete -c corvane-cli -n "not __fish_seen_subcommand_from $subcommands" -a positions -d 'Connect and show open positions'
complete -c corvane-cli -n "not __fish_seen_subcommand_from $subcommands" -a orders -d 'Connect and show pending orders'
complete -c corvane-cli -n "not __fish_seen_subcommand_from $subcommands" -a accounts -d 'Show accounts'
complete -c corvane-cli -n "not __fish_seen_subcommand_from $subcommands" -a probe-history -d 'Probe trade journal and trade history endpoints (dumps raw JSON)'
complete -c corvane-cli -n "not __fish_seen_subcommand_from $subcommands" -a help -d 'Print the help of the program or of a subcommand'

complete -c corvane-cli -n "__fish_seen_subcommand_from $reports" -l json -d 'Print one JSON document instead of the table'
complete -c corvane-cli -n "__fish_seen_subcommand_from help" -a "$reports probe-history"
