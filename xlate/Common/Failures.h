/*
 * Defines a common exception base that records the call stack as it is constructed, and a macro
 * that stamps out one small class per kind of failure. A throw site picks the class and may give
 * its own message; a handler can catch the base and read Kind(), what() and Stack() without
 * knowing the concrete type.
 */
#pragma once
// The translator's failures. Every failure that reaches the job runner carries a stable kind name
// and a message; the job's error text is Kind() + ": " + the message's first line.
#include <stdexcept>
#include <string>

#include "Common/StackTrace.h"

namespace Kestrov {

// Kind is pure virtual, so this class cannot be thrown itself; it has to be caught by reference.
class XlateException : public std::runtime_error {
public:
    // The stack is taken here, at construction, so an exception built early and thrown later shows
    // where it was built. The innermost frames can be those of the exception constructors.
    explicit XlateException(const std::string& message) : std::runtime_error(message), stack_(CaptureStack()) {}
    virtual const char* Kind() const noexcept = 0;
    // Where the failure was raised.
    const CapturedStack& Stack() const noexcept { return stack_; }

private:
    // Held by value, so a copy of the exception keeps the frames first recorded.
    CapturedStack stack_;
};

// The kind is the class name turned into text by #Name, so renaming a class changes the reported
// error text. Each class derives directly from XlateException: a handler for ArgumentException
// does not catch ArgumentNullException.
#define KESTROV_FAILURE_KIND(Name, DefaultMessage)                                   \
    class Name : public XlateException {                                             \
    public:                                                                          \
        Name() : XlateException(DefaultMessage) {}                                   \
        explicit Name(const std::string& message) : XlateException(message) {}       \
        const char* Kind() const noexcept override { return #Name; }                 \
    };

// The second argument is what() when the throw gives no message, as in "throw
// KeyNotFoundException()".
KESTROV_FAILURE_KIND(ArgumentException, "Value does not fall within the expected range.")
KESTROV_FAILURE_KIND(ArgumentNullException, "Value cannot be null.")
KESTROV_FAILURE_KIND(ArgumentOutOfRangeException, "Specified argument was out of the range of valid values.")
KESTROV_FAILURE_KIND(IndexOutOfRangeException, "Index was outside the bounds of the array.")
KESTROV_FAILURE_KIND(InvalidOperationException, "Operation is not valid due to the current state of the object.")
KESTROV_FAILURE_KIND(NotImplementedException, "The method or operation is not implemented.")
KESTROV_FAILURE_KIND(NotSupportedException, "Specified method is not supported.")
KESTROV_FAILURE_KIND(KeyNotFoundException, "The given key was not present in the dictionary.")
KESTROV_FAILURE_KIND(InvalidCastException, "Specified cast is not valid.")
KESTROV_FAILURE_KIND(NullReferenceException, "Object reference not set to an instance of an object.")
KESTROV_FAILURE_KIND(OverflowException, "Arithmetic operation resulted in an overflow.")
KESTROV_FAILURE_KIND(FormatException, "The input string was not in a correct format.")
KESTROV_FAILURE_KIND(DivideByZeroException, "Attempted to divide by zero.")
KESTROV_FAILURE_KIND(OutOfMemoryException, "Insufficient memory to continue the execution of the program.")
// Platform failures.
KESTROV_FAILURE_KIND(FileNotFoundException, "Unable to find the specified file.")
KESTROV_FAILURE_KIND(DirectoryNotFoundException, "Could not find a part of the path.")
KESTROV_FAILURE_KIND(UnauthorizedAccessException, "Access to the path is denied.")
KESTROV_FAILURE_KIND(IOException, "I/O error occurred.")
KESTROV_FAILURE_KIND(JsonException, "The JSON value could not be converted.")

#undef KESTROV_FAILURE_KIND

} // namespace Kestrov
