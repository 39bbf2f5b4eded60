"""The formula's written order and the in-order average, held to the bit on records whose every
field is a full-precision non-integer, where other groupings and summation orders give other bits.
Each test first checks that its records tell the orders apart, so that it cannot pass on data
where every order agrees."""

import Brelvan
import brelvan
import numpy as np
import pandas as pd
import pytest
from support import full_precision_rows, in_order_average, log_messages, write_rows, written_order_power

POWER_FIELDS = brelvan.RECORD_DTYPE.names[:8]

# Groupings a change to the formula could plausibly make.
OTHER_GROUPINGS = {
    "factors regrouped": lambda f1, f2, f3, f4, f5, e1, e2, e3: (
        f1 * f2 * (f3 * f4) * f5 * (e1 * e2 * e3 / 1000000)
    ),
    "efficiencies applied last": lambda f1, f2, f3, f4, f5, e1, e2, e3: (
        f1 * f2 * f3 * f4 * f5 * (e1 * e2 * e3) / 1000000
    ),
    "each percentage divided by 100": lambda f1, f2, f3, f4, f5, e1, e2, e3: (
        f1 * f2 * f3 * f4 * f5 * (e1 / 100 * e2 / 100 * e3 / 100)
    ),
    "one product left to right": lambda f1, f2, f3, f4, f5, e1, e2, e3: (
        f1 * f2 * f3 * f4 * f5 * e1 * e2 * e3 / 1000000
    ),
}


@pytest.fixture(scope="module")
def records(tmp_path_factory):
    """3000 such records, read from their file by brelvan.read."""
    path = tmp_path_factory.mktemp("exact") / "data.txt"
    write_rows(path, full_precision_rows(3000))
    return brelvan.read(path)


def expected_powers(records):
    return [written_order_power([float(record[name]) for name in POWER_FIELDS]) for record in records]


def test_each_records_power_follows_the_written_order(records):
    expected = expected_powers(records)
    for name, other in OTHER_GROUPINGS.items():
        fields = [[float(record[n]) for n in POWER_FIELDS] for record in records[:200]]
        differing = sum(other(*f).hex() != written_order_power(f).hex() for f in fields)
        assert differing > 10, f"the records do not tell the written order from: {name}"
    frame = pd.DataFrame({name: records[name] for name in brelvan.RECORD_DTYPE.names})
    columns = {name: records[name].tolist() for name in POWER_FIELDS}
    for form in (records, frame, columns):
        assert [value.hex() for value in brelvan.power(form).tolist()] == [v.hex() for v in expected]


def test_average_sums_in_file_order_from_positive_zero(records):
    powers = expected_powers(records)
    expected = in_order_average(powers)
    other_orders = [
        float(np.mean(powers)),
        float(np.sum(powers)) / len(powers),
        in_order_average(powers[::-1]),
    ]
    assert all(other.hex() != expected.hex() for other in other_orders), "the orders are not told apart"
    frame = pd.DataFrame({name: records[name] for name in brelvan.RECORD_DTYPE.names})
    columns = {name: records[name] for name in POWER_FIELDS}
    for form in (records, frame, columns):
        assert brelvan.average(form).hex() == expected.hex()
    # A strided view is read field by field rather than in place.
    assert brelvan.average(records[::2]).hex() == in_order_average(powers[::2]).hex()


def test_main_func_logs_the_in_order_average_to_its_last_bit(workdir):
    # Averages of about 1e11 W have an ulp of about 2e-5: the log's six decimals show every bit.
    rows = full_precision_rows(3000, scale=5000.0)
    write_rows(workdir / "hydro_input.txt", rows)
    expected = in_order_average(written_order_power(row[:8]) for row in rows)
    assert expected > 1e10
    powers = [written_order_power(row[:8]) for row in rows]
    for other in (float(np.mean(powers)), in_order_average(powers[::-1])):
        assert f"{other:f}" != f"{expected:f}", "six decimals do not show the last bit"
    assert Brelvan.main_func() == 0
    assert log_messages(workdir) == [f"Calculated average power output: {expected:f} watts."]
