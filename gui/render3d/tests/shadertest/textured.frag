// Samples the entity's first texture: drawing it binds that texture.
uniform sampler2D s_texture1;
varying vec2 v_uv;

void main()
{
    gl_FragColor = texture2D(s_texture1, v_uv);
}
