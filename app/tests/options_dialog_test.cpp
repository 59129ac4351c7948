// The options dialog and the info-CD folder dialog: the skin preview and
// its restore, the rights notice, the data-folder check and its question,
// the refresh-rate text, the CD proposal from a mount table, and OK with a
// changed data folder ending the program.
#include "app/options_dialog.h"

#include "app/tests/demo_pool_window.h"

#include "base/dialogs.h"
#include "controls/container.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

namespace varnis::app {
namespace {

namespace fs = std::filesystem;

// The whole text must be a number once spaces around it are gone, so "05" gives 5 and " 15 " gives
// 15. An empty text, a word or a trailing letter as in "10s" gives the default 60. "0" is a valid
// number and stays 0.
TEST(OptionsRules, RefreshRateTextAndFolderComparison) {
  for (const auto& [text, rate] : std::vector<std::pair<const char*, int>>{
           {"60", 60}, {"05", 5}, {" 15 ", 15}, {"0", 0}, {"", 60}, {"zehn", 60}, {"10s", 60}}) {
    EXPECT_EQ(ParseRefreshRate(text), rate) << text;
  }
  testing::TempDir folder;
  fs::create_directories(folder.File("Daten"));
  const QString path = QString::fromStdString(folder.File("Daten"));
  // Folders count as the same when they differ just by a closing slash or a "/./" step. Upper and
  // lower case do matter, which the last check shows with "daten", a folder that is never created
  // here.
  EXPECT_EQ(ComparableFolder(path + "/"), ComparableFolder(path));
  EXPECT_EQ(ComparableFolder(path + "/./"), ComparableFolder(path));
  EXPECT_NE(ComparableFolder(QString::fromStdString(folder.File("daten"))), ComparableFolder(path));
}

class OptionsDialog : public ::testing::Test {
 protected:
  // The hook takes the place of the message box: it records the text in asked_ and returns answer_
  // as it stands at the time of the call. A test can therefore change the answer after the dialog
  // is built. The hook captures the fixture, so it must not outlive it.
  TOptionsHooks Hooks() {
    TOptionsHooks hooks;
    hooks.messageDlg = [this](const QString& text, base::TMsgDlgType, base::TMsgDlgButtons) {
      asked_ << text;
      return answer_;
    };
    return hooks;
  }
  test::TDemoPoolWindow pool_;
  // This refers into pool_, so pool_ has to stay declared above it; members are built in order of
  // declaration.
  TfrmHaupt& w_ = *pool_.window;
  QStringList asked_;
  int answer_ = base::mrNo;
};

TEST_F(OptionsDialog, SkinPreviewCancelRestoreAndTheSettingsOnOK) {
  pool_.settings.SetFile = pool_.Pool() + "/Varnis4.set";
  TfrmOptions dialog(w_, pool_.settings, Hooks());
  dialog.show();
  EXPECT_FALSE(dialog.mxcAdminNeeded->isVisible() && dialog.CurrentPage() == 1);
  const QString initial = w_.CurrentSkinName();
  // Setting the index from code does not make a combo box emit textActivated, which Qt sends for a
  // choice by the user. The test emits it itself so that the preview runs, for three skins at
  // most.
  for (int i = 0; i < 3 && i < dialog.cbSkins->count(); ++i) {
    dialog.cbSkins->setCurrentIndex(i);
    emit dialog.cbSkins->textActivated(dialog.cbSkins->itemText(i));
  }
  if (const char* shots = std::getenv("VARNIS_SHOT_DIR")) dialog.grab().save(QString::fromLocal8Bit(shots) + "/options.png");
  dialog.bbtCancelClick();
  EXPECT_EQ(w_.CurrentSkinName(), initial);

  TfrmOptions second(w_, pool_.settings, Hooks());
  // A text that is no number must not reach the settings: OK stores 60 for "zehn". The data folder
  // is left alone, so no question may come up either.
  second.dxDBRefreshRate->setCurrentText("zehn");
  second.dxSymbolHeight->setValue(40);
  second.bbtOKClick();
  EXPECT_EQ(pool_.settings.DBRefRate, 60);
  EXPECT_EQ(pool_.settings.SymbolHeight, 40);
  EXPECT_FALSE(second.DataPathChanged());
  EXPECT_TRUE(asked_.isEmpty());
}

TEST_F(OptionsDialog, RightsNoticeAndTheDataFolderQuestion) {
  pool_.settings.SetFile = pool_.Pool();  // a folder: not writable as a file
  {
    TfrmOptions dialog(w_, pool_.settings, Hooks());
    // Qt reports a widget as visible only when its parents are shown too, so the page must be
    // selected and the dialog shown before the notice can be checked.
    dialog.SelectPage(1);
    dialog.show();
    EXPECT_TRUE(dialog.mxcAdminNeeded->isVisible());
    EXPECT_FALSE(dialog.bedGlobalDataPath->isEnabled());
    if (const char* shots = std::getenv("VARNIS_SHOT_DIR")) dialog.grab().save(QString::fromLocal8Bit(shots) + "/options_paths.png");
  }
  TfrmOptions dialog(w_, pool_.settings, Hooks());
  const QString current = dialog.bedGlobalDataPath->text();
  const QString empty = QString::fromStdString(pool_.Pool() + "/leer");
  fs::create_directories(empty.toStdString());
  answer_ = base::mrNo;
  // The new folder lacks the folders the check looks for, so it asks. No gives back the path in
  // use, and Yes further down gives back the new one; the caller gets a path in both cases.
  EXPECT_EQ(dialog.CheckGlobalDataPath(empty), current);
  ASSERT_EQ(asked_.size(), 1);
  EXPECT_TRUE(asked_[0].startsWith("Folgende Pfade konnten nicht gefunden werden :\n"));
  answer_ = base::mrYes;
  EXPECT_EQ(dialog.CheckGlobalDataPath(empty), empty);
  // The check changed nothing in the settings.
  EXPECT_EQ(QString::fromStdString(pool_.settings.Dirs->ExpandPath("%GlobalData%")), current);
  // The pool itself has its folders: no question.
  asked_.clear();
  EXPECT_EQ(dialog.CheckGlobalDataPath(QString::fromStdString(pool_.Pool())), QString::fromStdString(pool_.Pool()));
  EXPECT_TRUE(asked_.isEmpty());
}

// The new folder exists but is empty. Even so there is exactly one question, the one about the
// changed path and not the list of missing folders, and the new path is stored although the hook
// answers No.
TEST_F(OptionsDialog, OKWithAChangedDataFolderEndsTheProgram) {
  const std::string other = pool_.Pool() + "/anders";
  fs::create_directories(other);
  bool changed = false;
  TfrmHaupt& w = w_;
  TfrmOptions dialog(w, pool_.settings, Hooks());
  dialog.bedGlobalDataPath->setText(QString::fromStdString(other));
  dialog.bbtOKClick();
  changed = dialog.DataPathChanged();
  EXPECT_TRUE(changed);
  ASSERT_EQ(asked_.size(), 1);
  EXPECT_TRUE(asked_[0].startsWith("Sie haben den Datenpfad geändert."));
  EXPECT_EQ(pool_.settings.Dirs->GetVar("GlobalData"), other);
}

TEST(InfoCDFolderDialog, ProposesTheCDDriveFromTheMountTable) {
  testing::TempDir folder;
  TOptionsHooks hooks;
  // The proposal is the mount point of the iso9660 line plus "/Daten/", here "/media/cdrom" giving
  // "/media/cdrom/Daten/". Without such a line the dialog proposes the relative "Daten/".
  hooks.mountTable = folder.Write("mounts", "/dev/sda1 / ext4 rw 0 0\n/dev/sr0 /media/cdrom iso9660 ro 0 0\n");
  TfrmBGInfoPath withCD(hooks);
  EXPECT_EQ(withCD.bedBGInfoPath->text(), "/media/cdrom/Daten/");
  hooks.mountTable = folder.Write("mounts2", "/dev/sda1 / ext4 rw 0 0\n");
  TfrmBGInfoPath without(hooks);
  EXPECT_EQ(without.bedBGInfoPath->text(), "Daten/");
  QStringList notices;
  hooks.messageDlg = [&](const QString& text, base::TMsgDlgType, base::TMsgDlgButtons) {
    notices << text;
    return base::mrYes;
  };
  TfrmBGInfoPath checked(hooks);
  checked.bedBGInfoPath->setText(QString::fromStdString(folder.File("fehlt")));
  checked.CheckFolder();
  ASSERT_EQ(notices.size(), 1);
  EXPECT_TRUE(notices[0].startsWith("Pfad nicht gefunden!"));
  if (const char* shots = std::getenv("VARNIS_SHOT_DIR")) without.grab().save(QString::fromLocal8Bit(shots) + "/bginfo.png");
}

}  // namespace
}  // namespace varnis::app
