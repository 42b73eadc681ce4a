#include "../common.glsl"
// Land in the foreground colour over the background, a rim in the border
// colour fading into the globe, and an edge faded out against the
// silhouette. Colours leave premultiplied, as the renderer blends them.
uniform samplerCube s_texture1;
uniform lowp vec4 u_foregroundColor;  // straight alpha
uniform lowp vec4 u_backgroundColor;  // premultiplied
uniform lowp vec4 u_borderColor;      // premultiplied
uniform highp float u_borderWidth;

varying highp vec3 v_direction;
varying highp vec3 v_viewPosition;
varying highp vec3 v_viewNormal;

const float kEdgeFade = 0.25;

void main()
{
    float i = textureCube(s_texture1, v_direction).r;
    // Ease-out: the coasts' grey steps stay soft while land is solid.
    float land = -i * (i - 2.0);
    vec4 fg = vec4(u_foregroundColor.rgb, u_foregroundColor.a * land);
    fg.rgb *= fg.a;
    vec4 c = mix(u_backgroundColor, fg, fg.a);

    vec3 n = normalize(v_viewNormal);
    float b = dot(n, -v_viewPosition);
    float e = clamp(b, 0.0, u_borderWidth) / u_borderWidth;
    c = mix(u_borderColor, c, e);

    float f = clamp(b, 0.0, kEdgeFade) / kEdgeFade;
    gl_FragColor = mix(vec4(0.0), c, f);
}
