uniform float u_part;
