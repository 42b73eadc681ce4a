#include "../common.glsl"
// The pin image over the flag: the flag fills the square u 0.25..0.75,
// v 0.4..0.9 of the quad and shows only where the pin is transparent (its
// window). Both are premultiplied before they are combined.
uniform sampler2D s_texture1; // the flag
uniform sampler2D s_texture2; // the pin

varying highp vec2 v_uv;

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
        gl_FragColor = pin + flag * (1.0 - pin.a);
    }
}
