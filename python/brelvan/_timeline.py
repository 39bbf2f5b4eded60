"""When each record was taken, from its tag: tags step by one a record, so a larger step is a gap
in the data, and a step back (a yearly wrap, a new file starting at 0) ends what tags can tell."""

from dataclasses import dataclass, field

import numpy as np
import numpy.typing as npt

# Gaps kept whole, for the report's lines and the plot's breaks; the rest are counted.
KEPT_GAPS = 4096


@dataclass(frozen=True)
class Gap:
    """Records missing between two tags: their count and the slot of the first of them."""

    after_tag: int
    tag: int
    missing: int
    first_slot: int


@dataclass(frozen=True)
class Break:
    """Where tags stopped increasing in a file: the record (from 0 in the file), its tag, the tag
    before it."""

    record: int
    tag: int
    previous: int


@dataclass
class Timeline:
    """The slot of each record: slot k is k records' time after the first record of the first file.

    While tags increase, a record's slot is its tag's distance from a reference tag, so a step of more
    than one leaves slots empty: a gap. From a tag that repeats or goes back, the file's later records
    take the slots one after another, as the record number would. A new file goes on from the
    previous file's tags when its first tag is greater than their last; otherwise it starts at the
    slot after the last one."""

    gaps: list[Gap] = field(default_factory=list)  # the first KEPT_GAPS of them
    gap_count: int = 0  # every gap, kept or not
    missing_total: int = 0  # the records missing in them
    breaks: list[tuple[int, Break]] = field(default_factory=list)  # (file number, where)
    _reference: tuple[int, int] | None = None  # (tag, slot): while tags increase
    _last: tuple[int, int] | None = None  # (tag, slot) of the last record
    _last_named = 0  # the last record's tag as written
    _file = 0
    _file_records = 0

    def counts(self) -> tuple[int, int, int]:
        """(gaps, records missing in them, gaps kept whole) so far."""
        return self.gap_count, self.missing_total, len(self.gaps)

    def new_file(self) -> None:
        """The next records are a new file's."""
        self._file += 1
        self._file_records = 0

    def slots(
        self, written: npt.NDArray[np.integer], shown: npt.NDArray[np.integer] | None = None
    ) -> npt.NDArray[np.int64]:
        """The slots of the next records, given their tags; gaps and breaks are noted. shown, when
        the tags are counted in steps of another unit (seconds, say), are the tags as written, which
        gaps and breaks name."""
        tags = written.astype(np.int64, copy=False)
        named = tags if shown is None else shown.astype(np.int64, copy=False)
        count = len(tags)
        slots = np.empty(count, dtype=np.int64)
        if count == 0:
            return slots
        first_previous = self._first_previous(int(tags[0]))
        if self._steps_by_one(tags, first_previous):
            reference_tag, reference_slot = self._reference or (0, 0)
            slots = reference_slot + (tags - reference_tag)
            self._last = (int(tags[-1]), int(slots[-1]))
            self._last_named = int(named[-1])
            self._file_records += count
            return slots
        previous = np.empty(count, dtype=np.int64)
        previous[0] = first_previous
        previous[1:] = tags[:-1]
        by_tags = 0
        if self._reference is not None:
            stepped_back = np.flatnonzero(tags <= previous)
            by_tags = int(stepped_back[0]) if len(stepped_back) else count
            reference_tag, reference_slot = self._reference
            slots[:by_tags] = reference_slot + (tags[:by_tags] - reference_tag)
            self._note_gaps(tags[:by_tags], previous[:by_tags], slots[:by_tags], named)
            if by_tags < count:
                self.breaks.append(
                    (
                        self._file,
                        Break(
                            self._file_records + by_tags,
                            int(named[by_tags]),
                            self._named_before(named, by_tags),
                        ),
                    )
                )
                self._reference = None
        if by_tags < count:
            last_slot = int(slots[by_tags - 1]) if by_tags else self._last_slot()
            slots[by_tags:] = last_slot + 1 + np.arange(count - by_tags, dtype=np.int64)
        self._last = (int(tags[-1]), int(slots[-1]))
        self._last_named = int(named[-1])
        self._file_records += count
        return slots

    def place(
        self, steps: npt.NDArray[np.int64], shown: npt.NDArray[np.integer], *, gapless: bool = False
    ) -> npt.NDArray[np.int64]:
        """The slots of the next records timed by their own tags (seconds from a start, Unix times),
        given their steps from the first record's time, which never go back: each record's slot is
        its step, whatever came before; a step of more than one is a gap. shown are the tags as
        written, which gaps name; gapless, that the caller knows none skips a slot."""
        count = len(steps)
        if count == 0:
            return steps
        named = shown.astype(np.int64, copy=False)
        if not gapless:
            before = self._last[1] if self._last is not None else int(steps[0]) - 1
            rises = np.diff(steps, prepend=before)
            if int(rises.max()) > 1:  # most chunks step by one slot or none: no gap
                self._note_gaps(steps, steps - rises, steps, named)
        self._last = (int(steps[-1]), int(steps[-1]))
        self._last_named = int(named[-1])
        self._file_records += count
        return steps

    def _steps_by_one(self, tags: npt.NDArray[np.int64], first_previous: int) -> bool:
        """Whether each tag is one more than the one before, as in most chunks: no gap, no break.
        Tags that rise by len - 1 in all, each above the one before, rise by one each."""
        return (
            self._reference is not None
            and int(tags[0]) - first_previous == 1
            and int(tags[-1]) - int(tags[0]) == len(tags) - 1
            and bool(np.all(tags[1:] > tags[:-1]))
        )

    def _named_before(self, named: npt.NDArray[np.int64], i: int) -> int:
        """The tag, as written, of the record before the chunk's record i."""
        return int(named[i - 1]) if i else self._last_named

    def _first_previous(self, tag: int) -> int:
        """The tag a chunk's first record follows, setting the reference where a file starts one: the
        very first record, or a new file whose tags do not go on from the last file's."""
        if self._last is None:
            self._reference = (tag, 0)
            return tag - 1
        if self._file_records:
            return self._last[0]
        if self._reference is not None and tag > self._last[0]:
            return self._last[0]
        self._reference = (tag, self._last[1] + 1)
        return tag - 1

    def _last_slot(self) -> int:
        return self._last[1] if self._last is not None else -1

    def _note_gaps(
        self,
        tags: npt.NDArray[np.int64],
        previous: npt.NDArray[np.int64],
        slots: npt.NDArray[np.int64],
        named: npt.NDArray[np.int64],
    ) -> None:
        """Counts the gaps before these records and keeps the first few whole: tags that step by
        more than one on every record (minutes, say, for quarter-hours) make a gap of each record,
        which must cost no more memory than the records do."""
        where = np.flatnonzero(tags - previous > 1)
        missing = tags[where] - previous[where] - 1
        self.gap_count += len(where)
        self.missing_total += int(missing.sum())
        for i in where[: max(0, KEPT_GAPS - len(self.gaps))].tolist():
            lost = int(tags[i] - previous[i] - 1)
            self.gaps.append(Gap(self._named_before(named, i), int(named[i]), lost, int(slots[i]) - lost))
