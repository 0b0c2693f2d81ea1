/*
 * Polls for the active modal widget from a timer, because a box's exec() blocks the calling test
 * while its nested event loop still delivers timer ticks. A test queues its steps with chained
 * calls before it triggers the box. A tick that finds a new visible box takes the front step off
 * the queue and runs it; the step checks the kind of box, appends a SeenBox to the shared record,
 * then clicks, accepts or closes so the blocked call can return. Afterwards the test reads done()
 * and seen().
 */
#pragma once

// Answers the modal boxes and prompts that a widget under test opens, one scripted step per
// box, in order. Each step records what the box showed. A box beyond the script is closed
// (and recorded as unexpected) so a test never hangs; keep one answerer alive at a time.

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <deque>
#include <functional>
#include <vector>

namespace tav::test {

// An Unexpected entry carries only the window title. The format and the button list are filled in
// for message boxes alone.
struct SeenBox {
    enum Kind { Prompt, Warning, Question, Information, Folder, Unexpected } kind;
    QString title;
    QString text;     // label of a prompt, text of a box
    QString initial;  // a prompt's prefilled text; a box's default button; a chooser's start folder
    Qt::TextFormat format = Qt::AutoText;
    QStringList buttons;
};

class ModalAnswerer {
public:
    using Step = std::function<void(QWidget*, std::vector<SeenBox>&)>;

    ModalAnswerer()
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }

    ModalAnswerer& answer(const QString& text) { return push(prompt(text, true)); }
    ModalAnswerer& cancelPrompt() { return push(prompt({}, false)); }
    // The warning must have a standard Ok button.
    ModalAnswerer& acknowledgeWarning() { return push(box(SeenBox::Warning, [](QMessageBox* b) {
                                                 b->button(QMessageBox::Ok)->click();
                                             })); }
    // Clicks the question's button with this text, or presses Enter when it is empty.
    ModalAnswerer& answerQuestion(const QString& buttonText)
    {
        return push(box(SeenBox::Question, [buttonText](QMessageBox* b) {
            if (buttonText.isEmpty()) {
                // Enter goes to the box itself, so this tests which button the box has as its
                // default.
                QTest::keyClick(b, Qt::Key_Return);
                return;
            }
            for (QAbstractButton* button : b->buttons()) {
                // The match is exact, so the text must be in the language shown and include any
                // mnemonic ampersand.
                if (button->text() == buttonText) {
                    button->click();
                }
            }
        }));
    }

    // Clicks the information box's button with this object name.
    ModalAnswerer& clickInformation(const QString& buttonName)
    {
        return push(box(SeenBox::Information, [buttonName](QMessageBox* b) {
            if (auto* button = b->findChild<QAbstractButton*>(buttonName)) {
                button->click();
            }
        }));
    }
    // Accepts the folder chooser on this folder, or cancels it when folder is empty.
    ModalAnswerer& chooseFolder(const QString& folder)
    {
        return push([folder](QWidget* w, std::vector<SeenBox>& seen) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (!dialog) {
                seen.push_back({SeenBox::Unexpected, w->windowTitle(), {}, {}, Qt::AutoText, {}});
                w->close();
                return;
            }
            // Recorded before setDirectory() below, so it holds the folder the chooser opened on.
            seen.push_back({SeenBox::Folder, dialog->windowTitle(), {}, dialog->directory().absolutePath(),
                            Qt::AutoText, {}});
            if (folder.isEmpty()) {
                dialog->reject();
                return;
            }
            dialog->setDirectory(folder);
            // QFileDialog::accept() is protected. The cast reaches the public QDialog::accept(),
            // which is virtual, so the chooser's own version still runs.
            static_cast<QDialog*>(dialog)->accept();
        });
    }

    const std::vector<SeenBox>& seen() const { return seen_; }
    // True once every step has been taken, even if one met the wrong box, so check seen() as well.
    bool done() const { return steps_.empty(); }

private:
    ModalAnswerer& push(Step step)
    {
        steps_.push_back(std::move(step));
        return *this;
    }

    static Step prompt(const QString& text, bool accept)
    {
        // Captures by value, because the step runs long after this function has returned.
        return [text, accept](QWidget* w, std::vector<SeenBox>& seen) {
            auto* dialog = qobject_cast<QInputDialog*>(w);
            if (!dialog) {
                seen.push_back({SeenBox::Unexpected, w->windowTitle(), {}, {}, Qt::AutoText, {}});
                w->close();
                return;
            }
            seen.push_back({SeenBox::Prompt, dialog->windowTitle(), dialog->labelText(), dialog->textValue(),
                            Qt::AutoText, {}});
            if (accept) {
                dialog->setTextValue(text);
                dialog->accept();
            } else {
                dialog->reject();
            }
        };
    }

    static Step box(SeenBox::Kind kind, std::function<void(QMessageBox*)> act)
    {
        return [kind, act](QWidget* w, std::vector<SeenBox>& seen) {
            auto* b = qobject_cast<QMessageBox*>(w);
            // Message boxes share one class, so the icon is what tells a warning, an information
            // box and a question apart.
            const QMessageBox::Icon icon = kind == SeenBox::Warning       ? QMessageBox::Warning
                                           : kind == SeenBox::Information ? QMessageBox::Information
                                                                          : QMessageBox::Question;
            if (!b || b->icon() != icon) {
                seen.push_back({SeenBox::Unexpected, w->windowTitle(), {}, {}, Qt::AutoText, {}});
                w->close();
                return;
            }
            // Buttons and default are read before act() runs, as act() may close the box.
            QStringList buttons;
            for (QAbstractButton* button : b->buttons()) {
                buttons << button->text();
            }
            const QString defaultText = b->defaultButton() ? b->defaultButton()->text() : QString();
            seen.push_back({kind, b->windowTitle(), b->text(), defaultText, b->textFormat(), buttons});
            act(b);
        };
    }

    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        // A box is answered once, however many ticks it stays open. Other modal widgets, such as a
        // dialog under test, are left alone.
        if (!modal || modal == handled_ || !modal->isVisible() || (!qobject_cast<QInputDialog*>(modal) &&
                                                                  !qobject_cast<QMessageBox*>(modal) &&
                                                                  !qobject_cast<QFileDialog*>(modal))) {
            return;
        }
        handled_ = modal;
        if (steps_.empty()) {
            seen_.push_back({SeenBox::Unexpected, modal->windowTitle(), {}, {}, Qt::AutoText, {}});
            modal->close();
            return;
        }
        // The step leaves the queue before it runs, so it is used up whichever box it meets.
        Step step = std::move(steps_.front());
        steps_.pop_front();
        step(modal, seen_);
    }

    QTimer timer_;
    std::deque<Step> steps_;
    std::vector<SeenBox> seen_;
    // A QPointer becomes null when its box is destroyed, so a later box at the same address is not
    // taken for the handled one.
    QPointer<QWidget> handled_;
};

}  // namespace tav::test
