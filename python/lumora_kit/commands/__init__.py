"""The `lumora` command's subcommands that move frames, each a thin layer
that picks a source and outputs and runs the pump (pump.py): `grab`,
`record`, `serve` and `stream`. The parser and the other subcommands are in
cli.py; what they share is in common.py."""
