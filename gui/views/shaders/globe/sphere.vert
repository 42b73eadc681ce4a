#include "../common.glsl"
// The globe: a unit sphere whose normals, untransformed, are the cube map's
// lookup directions; the normal in view space shapes the rim.
attribute vec4 a_position;
attribute vec4 a_normal;

uniform highp mat4 u_modelViewMatrix;
uniform highp mat4 u_projectionMatrix;
uniform highp mat4 u_normalMatrix;

varying highp vec3 v_direction;
varying highp vec3 v_viewPosition;
varying highp vec3 v_viewNormal;

void main()
{
    vec3 p = (u_modelViewMatrix * vec4(a_position.xyz, 1.0)).xyz;
    v_direction = a_normal.xyz;
    v_viewPosition = p;
    v_viewNormal = normalize(mat3(u_normalMatrix) * a_normal.xyz);
    gl_Position = u_projectionMatrix * vec4(p, 1.0);
}
