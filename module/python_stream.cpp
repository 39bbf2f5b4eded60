#include "python_stream.hpp"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "reader.hpp"

namespace brelvan_native {

namespace {

// A non-blocking source with no data yet: wait a little, GIL released,
// and let a signal handler raise.
void waitForData() {
    {
        py::gil_scoped_release released;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (PyErr_CheckSignals() != 0) {
        throw py::error_already_set();
    }
}

// The count readinto returned, checked: an integer (anything with
// __index__, as CPython's own readers take, but a bool) from 0 to what was
// asked.
std::size_t checkedCount(const py::object& count, std::size_t asked) {
    const auto refuse = [&count] {
        throw py::type_error(std::string("readinto() returned ") + Py_TYPE(count.ptr())->tp_name +
                             ", not an int");
    };
    if (PyBool_Check(count.ptr())) {
        refuse();
    }
    PyObject* const index = PyNumber_Index(count.ptr());
    if (index == nullptr) {
        PyErr_Clear();
        refuse();
    }
    const py::object value = py::reinterpret_steal<py::object>(index);
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow != 0 || number < 0 || static_cast<unsigned long long>(number) > asked) {
        PyErr_SetString(PyExc_OSError,
                        ("readinto() returned " + py::str(value).cast<std::string>() +
                         ", not a count from 0 to the " + std::to_string(asked) + " bytes asked for")
                            .c_str());
        throw py::error_already_set();
    }
    return static_cast<std::size_t>(number);
}

// The bytes read returned, copied to buffer: a bytes-like object of at
// most what was asked (a contiguous one, as bytes and bytearray are).
std::size_t copyRead(const py::object& chunk, char* buffer, std::size_t asked) {
    Py_buffer view;
    if (PyObject_GetBuffer(chunk.ptr(), &view, PyBUF_SIMPLE) != 0) {
        PyErr_Clear();
        throw py::type_error(std::string("read() returned ") + Py_TYPE(chunk.ptr())->tp_name + ", not bytes");
    }
    const auto size = static_cast<std::size_t>(view.len);
    if (size <= asked) {
        std::memcpy(buffer, view.buf, size);
    }
    PyBuffer_Release(&view);
    if (size > asked) {
        PyErr_SetString(PyExc_OSError, ("read() returned " + std::to_string(size) + " bytes, more than the " +
                                        std::to_string(asked) + " asked for")
                                           .c_str());
        throw py::error_already_set();
    }
    return size;
}

// Bytes from the file object's readinto (or read) into buffer after the
// got already there, as many as asked for unless the stream ends. A Python
// exception leaves got at the bytes the stream gave before it. None (a
// non-blocking source with nothing yet) is not the end.
void readStream(Reader& reader, char* buffer, std::size_t size, std::size_t& got) {
    const bool hasReadinto = py::hasattr(reader.stream, "readinto");
    while (got < size) {
        const std::size_t asked = size - got;
        const py::object result =
            hasReadinto ? reader.stream.attr("readinto")(py::memoryview::from_memory(
                              buffer + got, static_cast<py::ssize_t>(asked), /*readonly=*/false))
                        : reader.stream.attr("read")(asked);
        if (result.is_none()) {
            waitForData();
            continue;
        }
        const std::size_t more =
            hasReadinto ? checkedCount(result, asked) : copyRead(result, buffer + got, asked);
        if (more == 0) {
            break;
        }
        got += more;
    }
}

}  // namespace

std::size_t readPythonStream(void* context, char* buffer, std::size_t size, bool& failed) {
    auto& reader = *static_cast<Reader*>(context);
    std::size_t got = 0;
    failed = false;
    if (reader.pythonError) {
        failed = true;
        return 0;
    }
    py::gil_scoped_acquire gil;
    try {
        readStream(reader, buffer, size, got);
    } catch (py::error_already_set& error) {
        reader.signalled = reader.signalled || !error.matches(PyExc_Exception);
        reader.pythonError = std::move(error);
        failed = true;
        return reader.signalled ? 0 : got;
    }
    return got;
}

bool interruptAsked(void* context) {
    auto& reader = *static_cast<Reader*>(context);
    if (reader.signalled) {
        return true;
    }
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) {
        reader.signalled = true;
        reader.pythonError = py::error_already_set();
        return true;
    }
    return false;
}

}  // namespace brelvan_native
