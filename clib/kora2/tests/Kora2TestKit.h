// Shared pieces of the manifest library's tests: a fixture with an
// operational crypto module and a verification context whose log lines are
// kept, helpers that wrap bytes in a cursor and read objects from them, and
// the generated test material (keys, certificates, signatures, ACL entries)
// written by tests/kora2/kora2_fixtures.py once per test process.
#pragma once

#include "clib/kora2/Kora2Context.h"
#include "clib/kora2/SExpression.h"
#include "kora2/kora2.h"
#include "om/omsysutil.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kora2test {

std::string toHex(const unsigned char* data, size_t length);
std::string sha256Hex(const std::string& bytes);

// A cursor over a copy of the bytes (the cursor owns the copy).
struct Cursor {
    explicit Cursor(const std::string& bytes);
    ~Cursor();
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;
    OMsysutil::OmBuffer* get() const { return buffer; }
    OMsysutil::OmBuffer* buffer = nullptr;
};

// Releases an expression with Free when it goes away.
struct FreeExpression {
    void operator()(OMKora2::DExpression* expression) const
    {
        if (expression)
            expression->Free();
    }
};
template <typename T>
using Held = std::unique_ptr<T, FreeExpression>;

// Reads an object of class T (with Import(OmBuffer*)) from the bytes:
// the code, and the object on success.
template <typename T>
int importAs(const std::string& bytes, Kora2ContextStruct* context, Held<T>& out)
{
    Cursor cursor(bytes);
    T* object = new T(context);
    const int result = object->Import(cursor.get());
    if (result != KORA2_SUCCESS) {
        object->Free();
        out.reset();
    } else {
        out.reset(object);
    }
    return result;
}

// The canonical form of an expression.
std::string canonicalOf(OMKora2::SExpression* expression);
// The printed (readable) form.
std::string printed(OMKora2::DExpression* expression, int depth = 0);

// The generated material: path of one named file, and its bytes.
std::string fixtureFile(const std::string& name);
std::string fixture(const std::string& name);

// Runs Debian's sexp-conv: true when it reads the bytes as one canonical
// S-expression and writes the same bytes back.
bool sexpConvAccepts(const std::string& bytes);

class Kora2Test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    bool logged(const std::string& part) const;

    Kora2ContextStruct* context = nullptr;
    std::vector<std::string> logLines;
};

} // namespace kora2test
