"""
        A demonstration of using C++ code
        in Python by packaging the former
        in a Python package using pybind11.

        ----------------------------------

        For use of:
        WDT4806 Programming Assignment
    """

from collections.abc import Sequence
from typing import Never

# File names and messages: a str is passed on as its UTF-8 bytes, bytes and
# bytearray as they are.
type _Text = str | bytes | bytearray

# The core's record type. It is not a Python type and no Python object
# converts to it, so a function that takes records can only be called with
# none: a HydroData argument can never be given, and a sequence of them
# can only be empty.
type _HydroData = Never

def calculatePowerOutput(arg0: _HydroData, /) -> float:
    """Function to calculate the power output using the combined efficiencies of multiple components."""

def logMessage(arg0: _Text, /) -> None:
    """Function to log messages."""

def loadHydroData(arg0: _Text, arg1: _HydroData, /) -> bool:
    """Function to load hydrodynamic data from a file."""

def savePowerOutput(arg0: _Text, arg1: float, /) -> bool:
    """Function to save power output to a file."""

def calculateAveragePowerOutput(arg0: Sequence[_HydroData], /) -> float:
    """Function to calculate average power output from multiple data sets."""

def loadMultipleHydroData(arg0: _Text, arg1: Sequence[_HydroData], /) -> bool:
    """Function to load multiple hydrodynamic data sets from a file."""

def main_func() -> int:
    """Main function that orchestrates the reading, calculating, and output writing."""
