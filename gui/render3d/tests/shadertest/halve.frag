// Copies the layer's source texture scaled by u_opacity, so each pass of a
// chain leaves its mark on what reaches the target.
uniform sampler2D s_texture1;
uniform float u_opacity;
varying vec2 v_uv;

void main()
{
    gl_FragColor = texture2D(s_texture1, v_uv) * u_opacity;
}
