// The pipes into the multisampled target, unshaded: each sample keeps the number of the shape
// nearest there (1 + its index in the frame's shape table, in red, green and blue bytes; 0 where
// nothing was drawn). pipes_shade_fragment then shades each pixel once per shape among its
// samples, where shading as drawn runs the lighting for every fragment of every triangle that
// touches a pixel (a software rasteriser shades whole blocks around thin triangles).
layout(location = 4) flat in int shapeNumber;
layout(location = 0) out vec4 fragColor;

void main() {
  fragColor = vec4(ivec4(shapeNumber, shapeNumber >> 8, shapeNumber >> 16, 255) & 255) / 255.0;
}
