// The texts of the module's result codes.
#include "omclm/omclm_module.h"

namespace {

// Pairs a numeric result code with its text. The text is a string literal, so it lasts as long as
// the program and needs no release.
struct CodeText {
    unsigned code;
    const char* text;
};

// The codes are written as plain numbers, and nothing here ties them to the OMCLM_ERR_ constants:
// a changed or added constant needs its row edited by hand. The numbers have gaps, for example
// between 1035 and 1070 and at 3006, so the code cannot serve as an index. Being constexpr, the
// table is ready before any initialisation runs.
constexpr CodeText kTexts[] = {
    {0, "Success"},
    {1001, "An unexpected null pointer supplied by the caller"},
    {1002, "The caller input is zero which is inappropriate"},
    {1003, "Method or algorithm is not supported by the library"},
    {1004, "Input size is inappropriate or not aligned properly"},
    {1005, "Key size error (too large / too small)"},
    {1006, "Unknown operation mode requested"},
    {1007, "Memory allocation failed"},
    {1008, "Incompatible block size"},
    {1009, "Attempt to create already existing object"},
    {1010, "Operation failed because of synchronization functionality problem"},
    {1011, "Internal error occurred - serious inconsistency or failure in the module"},
    {1012, "PRNG hasn't been seeded properly; however the output was generated"},
    {1013, "Critical PRNG failure; try to reseed or re-initialize it or quit"},
    {1014, "Method's context or given object has not been initialized properly"},
    {1015, "Input value supplied by the caller is out of the accepted range"},
    {1016, "Invalid mode of operation for requested cipher function"},
    {1017, "The module hasn't been initialized properly or is in error state"},
    {1018, "The caller(s) forgot to free allocated crypto objects before exit"},
    {1019, "Invalid caller ref specified"},
    {1020, "Attempt to use non-FIPS-approved algorithm in FIPS-140 mode"},
    {1021, "An object to be used for the requested operation is corrupted"},
    {1022, "The supplied key can't be used for the requested operation"},
    {1023, "An encoding error occured"},
    {1024, "A decoding error occured"},
    {1025, "An encoding is invalid"},
    {1026, "Some of the parameters passed to an API call are of inappropriate type"},
    {1027, "An API call is rejected because the module is in the SELF_TEST state"},
    {1028, "An encryption operation failed"},
    {1029, "A decryption operation failed"},
    {1030, "An operation has been cancelled by the caller"},
    {1031, "An operation has been taking longer than reasonable"},
    {1032, "An operation has been cancelled because the object is used in/referenced by other operations/objects"},
    {1033, "The key cannot be used without a passphrase, and no passphrase was provided"},
    {1034, "An invalid passpharse was provided"},
    {1035, "Key refers to an external object, which was not found, or has been removed"},
    {1070, "Size request"},
    {1100, "Active kernel clients at exit"},
    {2001, "Selftest: context size mismatch"},
    {2002, "Selftest: context initialization failure"},
    {2003, "Selftest: hash functionality failure"},
    {2004, "Selftest: cipher functionality failure"},
    {2005, "Selftest: HMAC functionality failure"},
    {2006, "Selftest: module integrity check failed"},
    {2007, "Selftest: PRNG test failed"},
    {2008, "Selftest: method is unavailable"},
    {2009, "Selftest: pairwise consistency test failure"},
    {2010, "Selftest: PK method KAT failure"},
    {3001, "Attempt to divide by zero"},
    {3002, "Math lib has run into an overflow"},
    {3003, "Internal error in MP code"},
    {3004, "Unable to compute 1/X mod N"},
    {3005, "No set bits found while searching for a set bit"},
    {3007, "Attempt to operate with uninitialized number"},
};

} // namespace

// Never returns null, so the result can go straight into a message. The pointer refers to static
// storage: callers must neither free nor change it, and may keep it. No state is read or written,
// so calls from several threads do not disturb each other.
extern "C" const char* omclm_ErrorString(unsigned code)
{
    // A linear search, so the order of the rows does not matter for finding a code. Each code
    // appears once; if one were entered twice, the earlier row would win.
    for (const CodeText& entry : kTexts) {
        if (entry.code == code)
            return entry.text;
    }
    // Reached for codes in the gaps, such as 3006, and for a negative int, which turns into a
    // large unsigned value on the way in.
    return "Unknown error";
}
