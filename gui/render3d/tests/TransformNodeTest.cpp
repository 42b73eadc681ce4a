// The placement tree: lazy world matrices along dirty chains, moving nodes
// between parents, and slots that change containers.
#include "gui/render3d/OM3DTransformNode.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <memory>
#include <stdexcept>

namespace render3dtest {
namespace {

// glm stores matrices by column, so m[3] is the fourth column, which holds the translation; the
// vec3 conversion drops its w.
glm::vec3 translationOf(const glm::mat4& m)
{
    return glm::vec3(m[3]);
}

void translate(OM3DTransformNode& node, const glm::vec3& by)
{
    // The local matrix is replaced, not multiplied, so a second call moves the node to the new
    // offset and does not add to the old one.
    node.localMatrix = glm::translate(glm::mat4(1.0f), by);
    node.dirty = true;
    // The node's own flag does not reach the nodes below it; without this call a child would go on
    // using its old world matrix.
    node.markChildrenDirty();
}

TEST(TransformNode, WorldMatricesFollowTheirParentsWhileMarkedDirty)
{
    OM3DTransformNode root(true);
    translate(root, {1, 2, 3});
    root.updateWorldMatrix();
    EXPECT_EQ(translationOf(root.worldMatrix()), glm::vec3(1, 2, 3));

    OM3DTransformNode parent(true);
    OM3DTransformNode child(true);
    parent.addChild(&child);
    translate(parent, {1, 0, 0});
    translate(child, {1, 0, 0});
    child.updateWorldMatrix();
    // The parent's 1 and the child's own 1 add up along the chain to 2.
    EXPECT_EQ(translationOf(child.worldMatrix()), glm::vec3(2, 0, 0));

    // The parent moves without marking its children: the child keeps its old
    // world matrix; marked, it follows.
    parent.localMatrix = glm::translate(glm::mat4(1.0f), glm::vec3(5, 0, 0));
    parent.dirty = true;
    child.updateWorldMatrix();
    EXPECT_EQ(translationOf(child.worldMatrix()), glm::vec3(2, 0, 0));
    parent.markChildrenDirty();
    child.updateWorldMatrix();
    // The parent now contributes 5 and the child still 1, which gives 6.
    EXPECT_EQ(translationOf(child.worldMatrix()), glm::vec3(6, 0, 0));

    // The axis has length 2, yet the rotated vector must keep length 1, so the axis length may not
    // scale the result. No flag is set by hand here: the expectation relies on rotate marking the
    // node dirty.
    child.rotate(glm::vec3(0, 0, 2), glm::radians(90.0f));
    child.updateWorldMatrix();
    // With w = 0 the vector is a direction, so the translation of 6 drops out and only the quarter
    // turn from x to y is seen.
    const glm::vec4 x = child.worldMatrix() * glm::vec4(1, 0, 0, 0);
    EXPECT_NEAR(x.y, 1.0f, 1e-6f);
}

TEST(TransformNode, MovingAndDetachingKeepParentAndChildrenInStep)
{
    OM3DTransformNode first(true);
    OM3DTransformNode second(true);
    OM3DTransformNode node(true);
    first.addChild(&node);
    // Clearing the flag first makes the last check of this step meaningful: only the move to the
    // second parent can have set it again.
    node.dirty = false;
    second.addChild(&node);
    EXPECT_EQ(node.getParent(), &second);
    EXPECT_TRUE(first.children.empty());
    EXPECT_EQ(second.children, std::vector<OM3DTransformNode*>{&node});
    EXPECT_TRUE(node.dirty);

    // Only the parent detaches a child.
    first.detachFrom(&node);
    EXPECT_EQ(node.getParent(), &second);
    second.detachFrom(&node);
    EXPECT_EQ(node.getParent(), nullptr);
    EXPECT_TRUE(second.children.empty());

    auto parent = std::make_unique<OM3DTransformNode>(true);
    parent->addChild(&node);
    translate(*parent, {4, 0, 0});
    translate(node, {1, 0, 0});
    // The node outlives its parent here. The parent's destructor has to clear the node's parent
    // pointer, and the next update then gives the local offset 1 alone, not 4 + 1 = 5.
    parent.reset();
    EXPECT_EQ(node.getParent(), nullptr);
    node.updateWorldMatrix();
    EXPECT_EQ(translationOf(node.worldMatrix()), glm::vec3(1, 0, 0));
}

TEST(TransformNode, ASlotChangeCarriesTheWorldMatrix)
{
    auto container = std::make_shared<OM3DContainerHandle::Container>(4, glm::mat4(1.0f));
    OM3DTransformNode node(OM3DContainerHandle(3, container));
    translate(node, {7, 8, 9});
    node.updateWorldMatrix();
    // The matrix computed in slot 3 is copied to slot 0, and the node stays clean, so no second
    // update is needed before slot 0 is read.
    node.setMatrixHandle(OM3DContainerHandle(0, container));
    EXPECT_EQ(translationOf((*container)[0]), glm::vec3(7, 8, 9));
    EXPECT_FALSE(node.dirty);

    // From no slot there is nothing to carry.
    OM3DTransformNode loose;
    loose.setMatrixHandle(OM3DContainerHandle(1, container));
    EXPECT_EQ((*container)[1], glm::mat4(1.0f));
}

TEST(TransformNode, AMissingSlotThrowsOrIsReportedWithoutWriting)
{
    auto container = std::make_shared<OM3DContainerHandle::Container>(1, glm::mat4(1.0f));
    // Index 2 lies outside a container of one matrix: the handle can be built, but it is not valid
    // and using it throws.
    OM3DTransformNode node(OM3DContainerHandle(2, container));
    EXPECT_FALSE(node.worldHandle.valid());
    EXPECT_THROW(node.updateWorldMatrix(), std::out_of_range);
    EXPECT_FALSE(node.tryUpdateWorldMatrix());

    // A good node under a parent without a slot is not written either.
    OM3DTransformNode child(OM3DContainerHandle(0, container));
    node.addChild(&child);
    translate(child, {1, 1, 1});
    EXPECT_FALSE(child.tryUpdateWorldMatrix());
    EXPECT_EQ((*container)[0], glm::mat4(1.0f));

    std::weak_ptr<OM3DContainerHandle::Container> expired;
    {
        auto gone = std::make_shared<OM3DContainerHandle::Container>(1);
        expired = gone;
    }
    // The container died with the block above, so the weak pointer has expired; that ends in the
    // same exception as an index out of range.
    EXPECT_THROW(OM3DContainerHandle(0, expired).get(), std::out_of_range);
}

} // namespace
} // namespace render3dtest
