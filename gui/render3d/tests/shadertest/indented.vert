  #include "part.glsl"
float kept;
