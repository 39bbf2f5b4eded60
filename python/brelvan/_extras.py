"""The optional libraries some calls need, each brought by an extra of the package: a call that
needs one that is not installed raises an ImportError of one line that names the extra."""

from types import ModuleType


def pandas(needed_by: str) -> ModuleType:
    """pandas, for the calls that give DataFrames."""
    try:
        import pandas
    except ImportError:
        raise ImportError(f"{needed_by} needs pandas: pip install 'brelvan[pandas]'") from None
    return pandas
