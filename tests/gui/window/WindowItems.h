// What the window checks share about its items as Qt Quick laid them out:
// where an item is in the window and what of it can be seen, whether a
// person sees it at all, how to name it in a fault, and which items lie
// beneath an open modal popup (out of reach, and under its dimming).
#pragma once

#include <QRectF>
#include <QString>

#include <vector>

class QQuickItem;
class QQuickWindow;

namespace windowitems {

// Half a pixel either way is rounding, not a fault.
constexpr qreal kSlack = 0.5;

QRectF sceneRect(const QQuickItem* item);
// The part of the item its clipping ancestors leave to be seen.
QRectF visibleRect(const QQuickItem* item);
// What the item's clipping ancestors (not the item itself) leave to be
// seen: where what is drawn around it can be seen.
QRectF clipRect(const QQuickItem* item);
// The item's opacity with its ancestors'.
qreal effectiveOpacity(const QQuickItem* item);
// Visible, of some size and not faded out.
bool shown(const QQuickItem* item);
bool isAncestor(const QQuickItem* ancestor, const QQuickItem* item);

bool isText(const QQuickItem* item);
QString textOf(const QQuickItem* item);

// Its object name (a popup's item: its popup's), else its class, text and
// nearest named ancestor; with its place in the window.
QString nameOf(const QQuickItem* item);
QString describe(const QQuickItem* item);

// Every item of the window, popups' included.
std::vector<QQuickItem*> everyItem(QQuickWindow* window);

// The open popups, bottom to top, and which items they leave in reach.
class PopupLayers {
public:
    explicit PopupLayers(const std::vector<QQuickItem*>& items);
    // 0 for the window's own content, n for the n-th popup from the bottom.
    int layerOf(const QQuickItem* item) const;
    int count() const { return static_cast<int>(m_layers.size()); }
    const QQuickItem* popupItem(int layer) const { return m_layers[layer - 1].item; }
    bool modal(int layer) const { return m_layers[layer - 1].modal; }
    // The topmost modal popup's layer: nothing beneath it is reached.
    int lowestActive() const { return m_lowestActive; }
    bool inReach(const QQuickItem* item) const { return layerOf(item) >= m_lowestActive; }

private:
    struct Layer {
        const QQuickItem* item;
        bool modal;
    };
    std::vector<Layer> m_layers;
    int m_lowestActive = 0;
};

} // namespace windowitems
