"""The optional libraries some calls need, each brought by an extra of the package: a call that
needs one that is not installed raises an ImportError of one line that names the extra."""

from typing import Any


def pandas(needed_by: str) -> Any:
    """pandas, for the calls that give DataFrames (untyped, as pandas is without its stubs)."""
    try:
        import pandas  # type: ignore[import-untyped, unused-ignore]
    except ImportError:
        raise ImportError(f"{needed_by} needs pandas: pip install 'brelvan[pandas]'") from None
    return pandas
