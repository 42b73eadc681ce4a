/*
 * Brackets the children's drawing with a change of camera and depth state: draw switches both and
 * drawAfterChildren puts them back, so the two calls have to come in pairs.
 */
#include "gui/render3d/OM3DUIText.h"

#include "gui/render3d/OM3DCamera.h"
#include "gui/render3d/OM3DGL.h"
#include "gui/render3d/OM3DTextEntity.h"
#include "gui/render3d/OMGL.h"

OM3DUIText::OM3DUIText(std::weak_ptr<OM3DRenderer> renderer) : OM3DRenderable(std::move(renderer)) {}

OM3DUIText::~OM3DUIText() = default;

bool OM3DUIText::init()
{
    // A re-attached overlay keeps the text entity it has.
    if (!textEntity) {
        textEntity = addChildOf(new OM3DTextEntity(rendererHandle()));
        textEntity->fontSize = 32.0f;
    }
    clearFlag(Changed | Redraw);
    return true;
}

void OM3DUIText::draw(OM3DCamera& camera)
{
    glDisable(GL_DEPTH_TEST);
    OMGL::checkError("disable");
    // Must be read before the setters below replace them.
    savedPosition = camera.getPosition();
    savedTarget = camera.getTarget();
    camera.setTarget(glm::vec3(0.0f));
    camera.setPosition(glm::vec3(0.0f, 0.0f, 10.0f));
    camera.setOrthographic();
}

void OM3DUIText::drawAfterChildren(OM3DCamera& camera)
{
    // Depth testing is turned on whatever its state was before draw.
    glEnable(GL_DEPTH_TEST);
    OMGL::checkError("enable");
    camera.setPosition(savedPosition);
    camera.setTarget(savedTarget);
    camera.setPerspective();
}
