// One line of text as sprites: one particle per UTF-8 character, each showing
// its glyph from the renderer's text atlas, laid out left to right with no
// kerning, every glyph quad as large as its bitmap and centred on y = 0.
// Users set the style fields before setText; bounds (left, top, right,
// bottom) then measure the laid-out text. Render thread only.
#pragma once

#include "gui/render3d/OM3DSpriteRenderer.h"

#include <glm/vec4.hpp>

#include <array>
#include <string>

class OM3DTextEntity : public OM3DSpriteRenderer {
public:
    explicit OM3DTextEntity(std::weak_ptr<OM3DRenderer> renderer);
    ~OM3DTextEntity() override;

    bool init() override;
    // Replaces every glyph particle with the layout of `text`. Before the
    // renderer has its text atlas, the call is logged and changes nothing.
    void setText(const std::string& text);
    // Recolours the current glyphs at once and the later ones.
    void setTextColor(const glm::vec4& color);

    std::string text;
    std::string fontFamily = "Arial";
    glm::vec4 textColor{0.0f, 0.0f, 0.0f, 1.0f};
    float fontSize = 16.0f;
    bool italic = false;
    bool bold = false;
    std::array<float, 4> bounds{{0.0f, 0.0f, 0.0f, 0.0f}};
    // 0: the text ends at the origin; 1: centred on it; 2: starts at it.
    int alignment = 1;
    // Parent of every glyph's node; carries the alignment offset.
    OM3DTransformNode textRoot{true};
};
