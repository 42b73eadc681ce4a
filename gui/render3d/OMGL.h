// The GL error test and the few wrappers that package GL calls with it.
//
// The engine never lets a GL error pass silently and never stops on one:
// after each GL call it runs checkError with the operation's name, which
// reads the first pending error and logs it under the tag "OMGL" as
// "<operation> glGetError:0x<code>", at warning level for
// GL_INVALID_OPERATION and at fatal level for every other code. Only the
// thread whose GL context is current calls these.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace OMGL {

void checkError(const char* operation);

// n texture names from glGenTextures; zeros where none was produced (no
// current context, say).
std::vector<uint32_t> createTextures(int n);
uint32_t createTexture();

// glGetIntegerv of one or two values. A zero answer may mean the query was
// refused: its pending error is read and dropped, so it is not reported
// against the next operation.
int getInteger(uint32_t parameter);
std::array<int, 2> getInteger2(uint32_t parameter);
// glGetString; empty (and the pending error dropped) for a null answer.
std::string getString(uint32_t name);

void uniform4fv(int location, const float* values);
void uniformMatrix4fv(int location, bool transpose, const float* values);
// glDeleteProgram for each name, unchecked.
void deletePrograms(int n, const uint32_t* programs);

} // namespace OMGL
