/*
 * Turns an error code of the runtime into a short English text. The lookup walks a constant table
 * from the front and returns the text of the first pair whose code matches, or a general text when
 * none does. The table is never changed, so a lookup needs no setup, lock or cleanup.
 */
#include "om/omerror.h"

namespace {

struct ErrorText {
    int code;
    const char* text;
};

// Ends with a pair whose text is null; searched from the start.
const ErrorText kErrorTable[] = {
    {OM_ERROR_NONE, "success"},
    {OM_ERROR_NOT_PERMITTED, "operation not permitted"},
    {OM_ERROR_INTERRUPTED, "interrupted system call"},
    {OM_ERROR_IO, "input/output error"},
    {OM_ERROR_WOULD_BLOCK, "would block"},
    {OM_ERROR_NO_MEMORY, "not enough memory"},
    {OM_ERROR_ACCESS_DENIED, "permission denied"},
    {OM_ERROR_BAD_ADDRESS, "bad address"},
    {OM_ERROR_EXISTS, "item already exists"},
    {OM_ERROR_CROSS_DEVICE_LINK, "cross device link"},
    {OM_ERROR_NOT_DIRECTORY, "not a directory"},
    {OM_ERROR_INVALID_ARGUMENT, "invalid argument"},
    {OM_ERROR_NO_SPACE, "no space left on device"},
    {OM_ERROR_READ_ONLY_FILE_SYSTEM, "read-only file system"},
    {OM_ERROR_TOO_MANY_LINKS, "too many links"},
    {OM_ERROR_BROKEN_PIPE, "broken pipe"},
    {OM_ERROR_OUT_OF_RANGE, "out of range"},
    {OM_ERROR_NAME_TOO_LONG, "name is too long"},
    {OM_ERROR_NOT_IMPLEMENTED, "function not implemented"},
    {OM_ERROR_TOO_MANY_SYMLINKS, "too many symbolic links"},
    {OM_ERROR_TIMER_EXPIRED, "timer expired"},
    {OM_ERROR_PROTOCOL, "protocol error"},
    {OM_ERROR_MESSAGE_TOO_LONG, "message too long"},
    {OM_ERROR_ADDRESS_IN_USE, "address already in use"},
    {OM_ERROR_NETWORK_UNREACHABLE, "network unreachable"},
    {OM_ERROR_CONNECTION_RESET, "connection reset by peer"},
    {OM_ERROR_CONNECTION_TIMED_OUT, "connection timed out"},
    {OM_ERROR_CONNECTION_REFUSED, "connection refused"},
    {OM_ERROR_IN_PROGRESS, "operation in progress"},
    {OM_ERROR_QUOTA_EXCEEDED, "quota exceeded"},
    {OM_ERROR_CANCELED, "operation canceled"},
    {OM_ERROR_CANNOT_CONNECT, "cannot connect"},
    {OM_ERROR_TIMED_OUT, "timed out"},
    {OM_ERROR_GENERIC, "generic error"},
    {OM_ERROR_WRITE, "write error"},
    {OM_ERROR_END_OF_FILE, "end of file"},
    {OM_ERROR_UNSUPPORTED, "unsupported operation"},
    {OM_ERROR_BUSY, "resource is busy"},
    {OM_ERROR_NOT_FOUND, "item not found"},
    {OM_ERROR_INTERNAL, "internal error"},
    {OM_ERROR_INVALID_SYNTAX, "invalid syntax"},
    {OM_ERROR_UNRESOLVED_HOST, "unable to resolve host"},
    {OM_ERROR_SERVER, "server returned an error"},
    {OM_ERROR_BAD_HANDLE, "bad handle"},
    {OM_ERROR_WAKEUP, "wakeup requested"},
    {OM_ERROR_INCOMPLETE, "operation incomplete"},
    {OM_ERROR_IDENTIFIER_MISMATCH, "identifier mismatch"},
    {OM_ERROR_UNTRUSTED_ROOT_CA, "untrusted root ca"},
    {OM_ERROR_NO_ADDRESS_IN_FAMILY, "no addresses in family"},
    {OM_ERROR_TEMPORARY_FAILURE, "temporary failure"},
    {OM_ERROR_PERMANENT_FAILURE, "permanent failure"},
    {OM_ERROR_SELF_SIGNED_CERTIFICATE, "self-signed certificate"},
    {OM_ERROR_CERTIFICATE_EXPIRED, "certificate expired"},
    {0, nullptr},
};

} // namespace

// The returned pointer refers to a string literal: it stays usable for the life of the process,
// and the caller must neither free nor modify it.
extern "C" const char* om_error_string(int code)
{
    // The text decides where the walk stops, not the code. The closing pair carries code 0, but
    // that code is never compared because its null text ends the loop first. A pair added after it
    // would not be found.
    for (const ErrorText* entry = kErrorTable; entry->text; ++entry) {
        if (entry->code == code)
            return entry->text;
    }
    // Codes without a pair end here, OM_ERROR_COUNT among them. The result is therefore never null
    // and can go straight into strcmp or a %s.
    return "unknown error";
}
