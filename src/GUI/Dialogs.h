#pragma once
// The windows reach file choosers and message dialogs through this seam so tests can answer them.
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "GUI/MyFileFilter.h"

class QFileDialog;
class QWidget;

namespace sonavell::gui {

struct FileChoice {
    bool approved = false;
    QString selectedFile;  // absolute path of the chooser's selected file; empty when none
    QString directory;     // the chooser's current directory
    QString displayName;   // the selected file's name as the chooser shows it
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // `selected` is the index in `filters` of the filter shown when the chooser opens.
    virtual FileChoice chooseOpenFile(QWidget* parent, const std::vector<MyFileFilter>& filters,
                                      int selected);
    virtual FileChoice chooseSaveFile(QWidget* parent, const std::vector<MyFileFilter>& filters,
                                      int selected);
    // Several existing files at once (covers, found copies); empty when cancelled.
    virtual QStringList chooseOpenFiles(QWidget* parent, const std::vector<MyFileFilter>& filters,
                                        int selected);
    // An existing folder; empty when cancelled.
    virtual QString chooseFolder(QWidget* parent, const QString& title);
    // A modal message dialog; `parent` may be null (centred on the screen).
    virtual void showMessage(QWidget* parent, const QString& text, const QString& title);
    // A modal Yes/No question; true for Yes. No is the default answer (Enter, Escape, the close box).
    virtual bool askYesNo(QWidget* parent, const QString& text, const QString& title);
};

// The dialogs in use; the real Qt dialogs unless a test installed others.
Dialogs& dialogs();
// Installs `d` (nullptr restores the real dialogs). The caller keeps ownership.
void setDialogs(Dialogs* d);

// A non-native file dialog that lists each filter by getDescription() and shows only what the active
// filter's accept() lets through (folders always). No all-files filter. It opens in the folder of the
// latest approved choice (the home folder before any); a save chooser of a work window with a chosen MP3
// suggests NAME-marked.mp3 beside it.
std::unique_ptr<QFileDialog> makeFileDialog(QWidget* parent, const std::vector<MyFileFilter>& filters,
                                            int selected, bool forSaving);

// The folder the next chooser opens in: that of `file`, the latest approved choice.
void rememberFolderOf(const QString& file);
QString startFolder();

// The name a save chooser suggests for the marked copy of `cover`: NAME-marked.mp3 beside it.
QString suggestedMarkedName(const QString& cover);

}  // namespace sonavell::gui
