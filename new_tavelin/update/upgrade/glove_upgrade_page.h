#pragma once

#include <QWidget>

namespace tav {

class AppController;

// The firmware upgrade page of the glove's main controller, hosted by the about dialog.
class GloveUpgradePage : public QWidget {
public:
    explicit GloveUpgradePage(AppController* controller, QWidget* parent = nullptr);
};

}  // namespace tav
