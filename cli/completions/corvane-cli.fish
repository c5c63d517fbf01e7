# fish completion for corvane-cli, installed as share/fish/vendor_completions.d/corvane-cli.fish.

set -l subcommands status positions orders accounts probe-history buy sell modify cancel close watch journal fills help
set -l reports status positions orders accounts
set -l trading buy sell modify cancel close

complete -c corvane-cli -f
complete -c corvane-cli -n "not __fish_seen_subcommand_from $subcommands" -s c -l config -r -F -d 'Path to config file'
complete -c corvane-cli -n "not __fish_seen_subcommand_from $subcommands" -s V -l version -d 'Print version'
complete -c corvane-cli -s h -l help -d 'Print help'

complete -c corvane-cli -n "not __fish_seen_subcommand_from $subcommands" -a status -d 'Connect and show account status'
complete -c corvane-cli -n "not __fish_seen_subcommand_from $subcommands" -a positions -d 'Connect and show open positions'
complete -c corvane-cli -n "not __fish_seen_subcommand_from $subcommands" -a orders -d 'Connect and show pending orders'
complete -c corvane-cli -n "not __fish_seen_subcommand_from $subcommands" -a accounts -d 'Show accounts'
complete -c corvane-cli -n "not __fish_seen_subcommand_from $subcommands" -a probe-history -d 'Probe trade journal and trade history endpoints (dumps raw JSON)'
complete -c corvane-cli -n "not __fish_seen_subcommand_from $subcommands" -a buy -d 'Place a buy order'
complete -c corvane-cli -n "not __fish_seen_subcommand_from $subcommands" -a sell -d 'Place a sell order'
complete -c corvane-cli -n "not __fish_seen_subcommand_from $subcommands" -a modify -d 'Change a working order'
complete -c corvane-cli -n "not __fish_seen_subcommand_from $subcommands" -a cancel -d "Cancel a working order, or all of this client's"
complete -c corvane-cli -n "not __fish_seen_subcommand_from $subcommands" -a close -d 'Close a position, whole or in part'
complete -c corvane-cli -n "not __fish_seen_subcommand_from $subcommands" -a watch -d 'Stay connected and print one line per event until interrupted'
complete -c corvane-cli -n "not __fish_seen_subcommand_from $subcommands" -a journal -d 'Show the order journal: every order request and its outcome'
complete -c corvane-cli -n "not __fish_seen_subcommand_from $subcommands" -a fills -d "Show today's fills with commissions from the order journal"
complete -c corvane-cli -n "not __fish_seen_subcommand_from $subcommands" -a help -d 'Print the help of the program or of a subcommand'

complete -c corvane-cli -n "__fish_seen_subcommand_from $reports" -l json -d 'Print one JSON document instead of the table'
complete -c corvane-cli -n "__fish_seen_subcommand_from help" -a "$reports probe-history $trading watch journal fills"

complete -c corvane-cli -n "__fish_seen_subcommand_from buy sell modify" -l limit -x -d 'Limit price'
complete -c corvane-cli -n "__fish_seen_subcommand_from buy sell modify" -l stop -x -d 'Stop price'
complete -c corvane-cli -n "__fish_seen_subcommand_from buy sell" -l trail -x -d 'Trailing stop by a price distance'
complete -c corvane-cli -n "__fish_seen_subcommand_from buy sell" -l trail-pct -x -d 'Trailing stop by a percent'
complete -c corvane-cli -n "__fish_seen_subcommand_from buy sell" -l tif -x -a 'DAY GTC IOC FOK' -d 'Time in force'
complete -c corvane-cli -n "__fish_seen_subcommand_from buy sell" -l take-profit -x -d 'Attach a take-profit limit'
complete -c corvane-cli -n "__fish_seen_subcommand_from buy sell" -l stop-loss -x -d 'Attach a stop-loss stop'
complete -c corvane-cli -n "__fish_seen_subcommand_from buy sell" -l outside-rth -d 'Allow filling outside regular trading hours'
complete -c corvane-cli -n "__fish_seen_subcommand_from buy sell" -l wait -x -d 'Wait this long for the fills'
complete -c corvane-cli -n "__fish_seen_subcommand_from buy sell" -l what-if -d 'Ask the margin and commission impact; place nothing'
complete -c corvane-cli -n "__fish_seen_subcommand_from modify close" -l quantity -x -d 'Quantity'
complete -c corvane-cli -n "__fish_seen_subcommand_from cancel" -l all -d 'Every working order this client placed'
complete -c corvane-cli -n "__fish_seen_subcommand_from $trading" -l dry-run -d 'Print the request and the verdict; send nothing'
complete -c corvane-cli -n "__fish_seen_subcommand_from $trading" -s y -l yes -d 'Send without asking'
complete -c corvane-cli -n "__fish_seen_subcommand_from $trading" -l json -d 'Print the outcome as one JSON document'
complete -c corvane-cli -n "__fish_seen_subcommand_from watch" -l json -d 'JSON Lines: one JSON object per line'
complete -c corvane-cli -n "__fish_seen_subcommand_from watch" -l symbols -x -d 'Also stream the quotes of these symbols'
complete -c corvane-cli -n "__fish_seen_subcommand_from journal" -l since -x -d 'From this time (HH:MM, YYYY-MM-DD, YYYY-MM-DDTHH:MM)'
complete -c corvane-cli -n "__fish_seen_subcommand_from journal fills" -l json -d 'Print one JSON document'
complete -c corvane-cli -n "__fish_seen_subcommand_from journal fills" -l csv -d 'Print CSV'
