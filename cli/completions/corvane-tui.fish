# fish completion for corvane-tui, installed as share/fish/vendor_completions.d/corvane-tui.fish.

complete -c corvane-tui -f
complete -c corvane-tui -s c -l config -r -F -d 'Path to config file'
complete -c corvane-tui -s h -l help -d 'Print help'
complete -c corvane-tui -s V -l version -d 'Print version'
