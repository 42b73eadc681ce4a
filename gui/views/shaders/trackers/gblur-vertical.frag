#include "common.glsl"
// One axis of a Gaussian blur over a layer: taps at whole steps of
// u_resolution along y, the centre weighted most. Fewer taps on mobile.
uniform sampler2D s_texture1;
uniform highp vec2 u_resolution;

varying highp vec2 v_uv;

void main()
{
    highp vec2 d = vec2(0.0, u_resolution.y);
#ifdef OM_MOBILE
    vec4 sum = texture2D(s_texture1, v_uv - 2.0 * d) * 0.06136;
    sum += texture2D(s_texture1, v_uv - d) * 0.24477;
    sum += texture2D(s_texture1, v_uv) * 0.38774;
    sum += texture2D(s_texture1, v_uv + d) * 0.24477;
    sum += texture2D(s_texture1, v_uv + 2.0 * d) * 0.06136;
#else
    vec4 sum = texture2D(s_texture1, v_uv - 4.0 * d) * 0.000229;
    sum += texture2D(s_texture1, v_uv - 3.0 * d) * 0.005977;
    sum += texture2D(s_texture1, v_uv - 2.0 * d) * 0.060598;
    sum += texture2D(s_texture1, v_uv - d) * 0.241732;
    sum += texture2D(s_texture1, v_uv) * 0.382928;
    sum += texture2D(s_texture1, v_uv + d) * 0.241732;
    sum += texture2D(s_texture1, v_uv + 2.0 * d) * 0.060598;
    sum += texture2D(s_texture1, v_uv + 3.0 * d) * 0.005977;
    sum += texture2D(s_texture1, v_uv + 4.0 * d) * 0.000229;
#endif
    gl_FragColor = vec4(sum.rgb * sum.a, sum.a * sum.a);
}
