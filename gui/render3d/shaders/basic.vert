#include "common.glsl"
// A mesh in model-view space; the entity's colours and the uvs pass on.
attribute vec3 a_position;
attribute vec2 a_uv;

uniform highp mat4 u_projectionMatrix;
uniform highp mat4 u_modelViewMatrix;
uniform lowp vec4 u_foregroundColor;
uniform lowp vec4 u_backgroundColor;

varying lowp vec4 v_foregroundColor;
varying lowp vec4 v_backgroundColor;
varying highp vec2 v_uv;

void main()
{
    v_foregroundColor = u_foregroundColor;
    v_backgroundColor = u_backgroundColor;
    v_uv = a_uv;
    gl_Position = u_projectionMatrix * u_modelViewMatrix * vec4(a_position, 1.0);
}
