"""The brelvan command: one module for each subcommand (run, report, plot, check) and for what they
share (errors, outputs, progress, times and units, options)."""

from .start import console, main

__all__ = ["console", "main"]
