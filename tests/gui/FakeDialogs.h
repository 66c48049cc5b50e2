/*
 * Takes the place of the windows' dialogs for as long as the object lives: the constructor
 * registers it through gui::setDialogs and the destructor passes null. A test queues its answers
 * first, then acts on a window, whose chooser calls take answers from the front of the matching
 * queue, and finally reads what was recorded. Declare the fake before the windows under test, so
 * that as a local it is destroyed after them.
 */
#pragma once
// Scripted answers for the windows' file choosers and a record of their message dialogs.
#include <QFileInfo>
#include <QString>
#include <deque>
#include <functional>
#include <vector>

#include "GUI/Dialogs.h"

namespace sonavell::test {

struct ShownMessage {
    QString text;
    QString title;
    // Whether a parent was given is kept instead of the pointer, so a record stays usable after
    // its window is gone.
    bool hasParent = false;
};

class FakeDialogs : public gui::Dialogs {
public:
    FakeDialogs() { gui::setDialogs(this); }
    ~FakeDialogs() override { gui::setDialogs(nullptr); }

    // Approved choice of an existing or new file.
    static gui::FileChoice approve(const QString& path) {
        // The file need not exist, since the parts come from the path: "/t/a.mp3" gives
        // "/t/a.mp3", "/t" and "a.mp3".
        QFileInfo info(path);
        return {true, info.absoluteFilePath(), info.absolutePath(), info.fileName()};
    }
    static gui::FileChoice cancel(const QString& stillSelected = {}) {
        // A non-empty path stays in the answer although approved is false, which shows whether a
        // window heeds the flag.
        gui::FileChoice c = stillSelected.isEmpty() ? gui::FileChoice{} : approve(stillSelected);
        c.approved = false;
        return c;
    }

    std::deque<gui::FileChoice> openAnswers;  // consumed in order; cancel when empty
    std::deque<gui::FileChoice> saveAnswers;
    std::deque<QStringList> filesAnswers;  // chooseOpenFiles
    std::deque<QString> folderAnswers;     // chooseFolder
    std::vector<ShownMessage> messages;
    std::deque<bool> yesNoAnswers;        // consumed in order; No when empty
    std::vector<ShownMessage> questions;  // every Yes/No question asked
    // Filters and preselected index of the latest chooser, to check what the window offered.
    std::vector<MyFileFilter> lastFilters;
    // Stays -1 until a file chooser is called; chooseFolder leaves it alone.
    int lastSelected = -1;
    int openCalls = 0;
    int saveCalls = 0;

    gui::FileChoice chooseOpenFile(QWidget*, const std::vector<MyFileFilter>& filters,
                                   int selected) override {
        ++openCalls;
        lastFilters = filters;
        lastSelected = selected;
        return next(openAnswers);
    }
    gui::FileChoice chooseSaveFile(QWidget*, const std::vector<MyFileFilter>& filters,
                                   int selected) override {
        ++saveCalls;
        lastFilters = filters;
        lastSelected = selected;
        return next(saveAnswers);
    }
    QStringList chooseOpenFiles(QWidget*, const std::vector<MyFileFilter>& filters, int selected) override {
        // Neither call counter moves here; openCalls belongs to the single-file chooser.
        lastFilters = filters;
        lastSelected = selected;
        if (filesAnswers.empty()) return {};
        auto c = filesAnswers.front();
        filesAnswers.pop_front();
        return c;
    }
    QString chooseFolder(QWidget*, const QString&) override {
        if (folderAnswers.empty()) return {};
        auto c = folderAnswers.front();
        folderAnswers.pop_front();
        return c;
    }
    void showMessage(QWidget* parent, const QString& text, const QString& title) override {
        messages.push_back({text, title, parent != nullptr});
    }
    bool askYesNo(QWidget* parent, const QString& text, const QString& title) override {
        questions.push_back({text, title, parent != nullptr});
        if (yesNoAnswers.empty()) return false;
        const bool yes = yesNoAnswers.front();
        yesNoAnswers.pop_front();
        return yes;
    }

private:
    // Takes the queue by reference so the test's own queue shrinks, and copies the front before
    // pop_front destroys it.
    static gui::FileChoice next(std::deque<gui::FileChoice>& q) {
        if (q.empty()) return {};
        auto c = q.front();
        q.pop_front();
        return c;
    }
};

}  // namespace sonavell::test
