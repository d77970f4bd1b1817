// Errors raised by Python code while an argument is read.
//
// A caster's from_python cannot throw: returning false means "this argument
// has the wrong type", which nanobind reports as its generic TypeError. That
// is right for most errors, but not for a KeyboardInterrupt or SystemExit
// (anything outside Exception), nor for a MemoryError: they belong to the
// caller or the machine and must reach Python unchanged. A caster keeps such
// an error here, reports success, and throws it when nanobind asks for the
// converted value, before the function body runs. The same path carries the
// TypeErrors whose message says more than nanobind's (masked arrays).
#pragma once

#include <nanobind/nanobind.h>

#include <optional>

namespace velkaron::module {

class ArgumentError {
public:
    // For the Python error now set (nothing set: false). An error that must
    // propagate is kept (true); any other is cleared (false: the argument is
    // refused).
    bool keep_current() noexcept {
        if (!PyErr_Occurred()) return false;
        if (PyErr_ExceptionMatches(PyExc_Exception) && !PyErr_ExceptionMatches(PyExc_MemoryError)) {
            PyErr_Clear();
            return false;
        }
        error_.emplace();  // takes the error indicator
        return true;
    }

    // The same for an error already caught as nanobind::python_error.
    bool keep(nanobind::python_error& e) noexcept {
        if (e.matches(PyExc_Exception) && !e.matches(PyExc_MemoryError)) return false;
        error_.emplace(std::move(e));
        return true;
    }

    // Keeps a TypeError with this message.
    void type_error(const char* message) noexcept {
        PyErr_SetString(PyExc_TypeError, message);
        error_.emplace();
    }

    void throw_if_kept() {
        if (error_) {
            nanobind::python_error e = std::move(*error_);
            error_.reset();
            throw e;
        }
    }

private:
    std::optional<nanobind::python_error> error_;
};

}  // namespace velkaron::module
