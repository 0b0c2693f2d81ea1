/*
 * Hosts the two brand modules behind one brand index, which serves at once as combo entry,
 * connection page and view page. The panel and the page may be created in either order, or after a
 * brand was chosen, because each starts at the stored index. A change goes through selectBrand,
 * which shuts down the brand being left before it moves the stored index and the widgets to the
 * new one. viewRequested of both brands is passed on as the host's own signal.
 */
#include "tactile/tactile_module.h"

#include "tactile/fisensor/tactile_module.h"
#include "tactile/huaweike/huaweike_module.h"
#include "tactile/tactile_texts.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tactile {

struct TactileModule::Impl {
    explicit Impl(TactileModule* host) : fiSensor(host), huaweike(host) {}

    fisensor::TactileModule fiSensor;
    huaweike::Module huaweike;
    QComboBox* brandCombo = nullptr;
    QStackedWidget* connectionStack = nullptr;
    QStackedWidget* viewStack = nullptr;
    int brand = kFiSensor;
};

TactileModule::TactileModule(QObject* parent) : QObject(parent), impl_(new Impl(this))
{
    connect(&impl_->fiSensor, &fisensor::TactileModule::viewRequested, this, &TactileModule::viewRequested);
    connect(&impl_->huaweike, &huaweike::Module::viewRequested, this, &TactileModule::viewRequested);
}

TactileModule::~TactileModule()
{
    // Deleting here ends both brand modules before the QObject base is torn down.
    delete impl_;
}

int TactileModule::brand() const
{
    return impl_->brand;
}

QWidget* TactileModule::createConnectionPanel(QWidget* parent)
{
    auto* panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("tactileConnections"));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(panel);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(12, 12, 12, 0);
    headerLayout->addWidget(new QLabel(text(Text::Brand), header));
    auto* combo = new QComboBox(header);
    combo->setObjectName(QStringLiteral("tactileBrand"));
    // The entries must stay in the order of kFiSensor (0) and kHuaweike (1), as must the pages
    // added to both stacks.
    combo->addItem(QStringLiteral("FiSensor"));
    combo->addItem(text(Text::Huaweike));
    headerLayout->addWidget(combo, 1);
    layout->addWidget(header);

    auto* stack = new QStackedWidget(panel);
    stack->addWidget(impl_->fiSensor.createConnectionPanel(stack));
    stack->addWidget(impl_->huaweike.createConnectionPanel(stack));
    layout->addWidget(stack, 1);
    // Set before the signal is connected below, so building the panel does not run selectBrand.
    combo->setCurrentIndex(impl_->brand);
    stack->setCurrentIndex(impl_->brand);

    impl_->brandCombo = combo;
    impl_->connectionStack = stack;
    connect(combo, &QComboBox::currentIndexChanged, this, &TactileModule::selectBrand);
    return panel;
}

QStackedWidget* TactileModule::createViewPage(QWidget* parent)
{
    auto* stack = new QStackedWidget(parent);
    stack->setObjectName(QStringLiteral("tactileBrandPages"));
    stack->addWidget(impl_->fiSensor.createViewPage(stack));
    stack->addWidget(impl_->huaweike.createViewPage(stack));
    stack->setCurrentIndex(impl_->brand);
    impl_->viewStack = stack;
    return stack;
}

void TactileModule::selectBrand(int index)
{
    if (index == impl_->brand) {
        return;
    }
    if (impl_->brand == kFiSensor) {
        // Demo mode is a separate source from the ports, so leaving this brand has to end both.
        impl_->fiSensor.setDemoMode(false);
        impl_->fiSensor.disconnectAll();
    } else {
        impl_->huaweike.disconnectAll();
    }
    impl_->brand = index;
    // A choice made in the combo already shows there; only a call from code needs this update, and
    // the blocker keeps it from re-entering selectBrand. The null tests let a brand be chosen
    // before the widgets exist.
    if (impl_->brandCombo != nullptr && impl_->brandCombo->currentIndex() != index) {
        const QSignalBlocker blocker(impl_->brandCombo);
        impl_->brandCombo->setCurrentIndex(index);
    }
    if (impl_->connectionStack != nullptr) {
        impl_->connectionStack->setCurrentIndex(index);
    }
    if (impl_->viewStack != nullptr) {
        impl_->viewStack->setCurrentIndex(index);
    }
}

}  // namespace tactile
