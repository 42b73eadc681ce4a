#include "part.glsl"
void main()
{
}
