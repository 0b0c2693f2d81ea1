#pragma once

#include <QWidget>

namespace tav {

class AppController;

// The firmware upgrade page of the glove's sensor nodes, hosted by the about dialog.
class FingertipUpgradePage : public QWidget {
public:
    explicit FingertipUpgradePage(AppController* controller, QWidget* parent = nullptr);
};

}  // namespace tav
