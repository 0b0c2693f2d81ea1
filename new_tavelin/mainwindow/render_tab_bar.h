#pragma once

#include <QString>
#include <QTabBar>

class QWidget;

namespace tav {

// The narrow vertical page tabs at the left edge of the render area. Each tab carries its page
// key ("raw", "glb", "body", "tactile", "vibration") as tab data. Starts with "传感器" ("raw")
// and "手模型" ("glb"), the second current. The wheel never switches pages.
class RenderTabBar : public QTabBar {
    Q_OBJECT

public:
    explicit RenderTabBar(QWidget* parent = nullptr);
    ~RenderTabBar() override;

protected:
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    QSize tabSizeHint(int index) const override;
};

// Index of the first tab whose key is page; -1 when none (or without a bar).
int findTabByPage(const QTabBar* bar, const QString& page);
// As findTabByPage, but 1 (the hand-model tab) when none matches.
int tabIndexForPage(const QString& page, const QTabBar* bar);
// Pages that do not show the 3D view and never become the controller's view page.
bool isAuxiliaryPage(const QString& page);
// The 12 x 44 look of the buttons that fold the side panels.
void styleSidebarToggle(QWidget* toggle);

}  // namespace tav
