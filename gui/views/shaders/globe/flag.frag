#include "../common.glsl"
// The pin image over the flag: the flag fills the square u 0.25..0.75,
// v 0.4..0.9 of the quad and shows only where the pin is transparent (its
// window). Both are premultiplied before they are combined.
//
// The pin's head is a circle about (0.5, 0.65): the window out to 0.225,
// then the white ring out to 0.3. The square's corners reach past the head
// (half its diagonal is 0.354), where the pin is transparent, so the flag is
// cut to a circle in the middle of the ring. The cut lies where the ring is
// opaque, also in the pin image's smaller mipmap levels, so the pin's own
// antialiased edges are all that shows; it is a soft step all the same, so a
// pin drawn very small, whose ring blurs, shows no jagged edge there.
uniform sampler2D s_texture1; // the flag
uniform sampler2D s_texture2; // the pin

varying highp vec2 v_uv;

const highp vec2 kHeadCentre = vec2(0.5, 0.65);
const highp float kFlagRadius = 0.2625; // between the window (0.225) and the head (0.3)
const highp float kFlagEdge = 0.005;

void main()
{
    vec4 pin = texture2D(s_texture2, v_uv);
    pin.rgb *= pin.a;
    vec2 f = vec2(2.0 * v_uv.x - 0.5, 2.0 * v_uv.y - 0.8);
    if (f.x < 0.0 || f.x > 1.0 || f.y < 0.0 || f.y > 1.0) {
        gl_FragColor = pin;
    } else {
        vec4 flag = texture2D(s_texture1, f);
        flag.rgb *= flag.a;
        float r = distance(v_uv, kHeadCentre);
        flag *= 1.0 - smoothstep(kFlagRadius - kFlagEdge, kFlagRadius + kFlagEdge, r);
        gl_FragColor = pin + flag * (1.0 - pin.a);
    }
}
