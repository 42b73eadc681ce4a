#include "common.glsl"
// Up to 24 quads per draw call: each vertex carries the number of its quad,
// which picks the quad's model matrix and colours out of the arrays.
attribute highp float a_instanceId;
attribute vec3 a_position;
attribute vec2 a_uv;

uniform highp mat4 u_modelMatrix[24];
uniform lowp vec4 u_backgroundColors[24];
uniform lowp vec4 u_foregroundColors[24];
uniform highp mat4 u_viewMatrix;
uniform highp mat4 u_projectionMatrix;

varying highp vec3 v_position;
varying lowp vec4 v_backgroundColor;
varying lowp vec4 v_foregroundColor;
varying highp vec2 v_uv;

void main()
{
    int k = int(a_instanceId);
    v_position = a_position;
    v_backgroundColor = u_backgroundColors[k];
    v_foregroundColor = u_foregroundColors[k];
    v_uv = a_uv;
    gl_Position = u_projectionMatrix * u_viewMatrix * u_modelMatrix[k] * vec4(a_position, 1.0);
}
