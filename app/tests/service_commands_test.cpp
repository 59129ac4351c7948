// The main window's service commands on the demo pool, through a recording
// desktop launcher and a memory clipboard: the address copy with and
// without a post-office box, the symbol copy per picture kind, the info-CD
// page rules, the folders with their fallback and the hotline page.
#include "app/tests/demo_pool_window.h"

#include "app/globals.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/desktop_opener.h"

#include <QAction>
#include <QDir>
#include <QImage>
#include <QTableView>
#include <QTreeView>
#include <QUrl>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace varnis::app {
namespace {

namespace fs = std::filesystem;

TMainWindowHooks Hooks(platform::DesktopOpener& opener, std::vector<bool>& beeps) {
  TMainWindowHooks hooks;
  hooks.opener = &opener;
  hooks.beep = [&beeps](bool error) { beeps.push_back(error); };
  return hooks;
}

class ServiceCommands : public ::testing::Test {
 protected:
  std::optional<std::string> Clipboard(uint16_t format) {
    clipboard_.Open();
    auto data = clipboard_.GetData(format);
    clipboard_.Close();
    return data;
  }
  QStringList Launched() const {
    QStringList urls;
    for (const QUrl& url : launcher_.launched) urls << (url.isLocalFile() ? url.toLocalFile() : url.toString());
    return urls;
  }
  void Focus(QTreeView* tree, const QString& text) {
    const QModelIndex node = pool_.Node(tree, text);
    ASSERT_TRUE(node.isValid()) << text.toStdString();
    tree->setCurrentIndex(node);
  }

  platform::RecordingUrlLauncher launcher_;
  platform::DesktopOpener opener_{launcher_};
  std::vector<bool> beeps_;
  platform::MemoryClipboardPort clipboard_;
  platform::ScopedClipboard scoped_{clipboard_};
  test::TDemoPoolWindow pool_{Hooks(opener_, beeps_)};
  TfrmHaupt& w_ = *pool_.window;
};

TEST_F(ServiceCommands, AddressCopyWithAndWithoutAPostOfficeBox) {
  w_.tcHauptChange(2);
  Focus(w_.cxDBAddrAT, "Bayern");
  ASSERT_EQ(pool_.db->kbmADTemp.RecordCount(), 1);
  const std::string street = pool_.db->kbmADTemp.FieldByName("STREET").AsString();
  pool_.settings.TransferBeep = true;
  w_.acAdressCopy->trigger();
  EXPECT_EQ(Clipboard(platform::CF_UNICODETEXT),
            "Amt für Arbeitsschutz München\nGewerbeaufsicht\n" + street + "\n\nDeutschland 80331 München");
  EXPECT_EQ(beeps_, std::vector<bool>{false});

  // With box and its postcode the box lines replace the street.
  pool_.db->kbmADTemp.Edit();
  pool_.db->kbmADTemp.FieldByName("POBOX").SetAsString("12 34 56");
  pool_.db->kbmADTemp.FieldByName("POZIP").SetAsString("80001");
  pool_.db->kbmADTemp.FieldByName("COMPANY_NAME2").SetAsString("");
  pool_.db->kbmADTemp.Post();
  pool_.settings.TransferBeep = false;
  w_.acAdressCopy->trigger();
  EXPECT_EQ(Clipboard(platform::CF_UNICODETEXT),
            "Amt für Arbeitsschutz München\nPostfach 12 34 56\n\nDeutschland 80001 München");
  EXPECT_EQ(beeps_.size(), 1u);
  // A box without its postcode keeps the street.
  pool_.db->kbmADTemp.Edit();
  pool_.db->kbmADTemp.FieldByName("POZIP").SetAsString("");
  pool_.db->kbmADTemp.Post();
  w_.acAdressCopy->trigger();
  EXPECT_EQ(Clipboard(platform::CF_UNICODETEXT),
            "Amt für Arbeitsschutz München\n" + street + "\n\nDeutschland 80331 München");
}

TEST_F(ServiceCommands, SymbolCopyPerPictureKind) {
  pool_.settings.TransferBeep = true;
  w_.tcHauptChange(3);
  // A group: nothing, no beep.
  Focus(w_.cxDBSymbST, "Warnzeichen");
  w_.acSymbolCopy->trigger();
  EXPECT_TRUE(clipboard_.Empty());
  EXPECT_TRUE(beeps_.empty());
  // A bitmap symbol: the picture as PNG, the warning beep.
  Focus(w_.cxDBSymbST, "Warnung vor Absturzgefahr");
  w_.acSymbolCopy->trigger();
  const auto png = Clipboard(platform::CF_BITMAP);
  ASSERT_TRUE(png.has_value());
  QImage picture;
  EXPECT_TRUE(picture.loadFromData(reinterpret_cast<const uchar*>(png->data()), static_cast<int>(png->size()), "PNG"));
  EXPECT_FALSE(picture.isNull());
  EXPECT_EQ(beeps_, std::vector<bool>{false});
  // A picture that cannot be read: nothing copied, the error beep.
  clipboard_.Open();
  clipboard_.Clear();
  clipboard_.Close();
  std::ofstream(pool_.Data() + "Symbole/W008.png", std::ios::binary | std::ios::trunc) << "kein Bild";
  w_.acSymbolCopy->trigger();
  EXPECT_TRUE(clipboard_.Empty());
  EXPECT_EQ(beeps_, (std::vector<bool>{false, true}));
}

class InfoCDPage : public ServiceCommands {
 protected:
  void SetUp() override {
    cd_ = pool_.Pool() + "/cd/";
    fs::create_directories(cd_ + "bgv");
    std::ofstream(cd_ + "bgv/c22.html") << "<html></html>";
    pool_.settings.HBGInfoPath = cd_;
    // A delivered hazard is the current hazard record.
    Focus(w_.cxDBSiGeGK, "Absturz von Personen");
    ASSERT_TRUE(w_.FocusedGKNode().second.starts_with('9'));
  }
  std::string cd_;
};

TEST_F(InfoCDPage, ALinkOfADeliveredRecordOpensTheFileOnTheCD) {
  // The provisions grid hands the link upper-cased; the CD's own spelling
  // is found.
  w_.OpenInfoCDPage("BGV/C22.HTML#TOP");
  EXPECT_TRUE(pool_.messages.isEmpty()) << pool_.messages.join("|").toStdString();
  EXPECT_EQ(Launched(), QStringList{QString::fromStdString(cd_ + "bgv/c22.html")});

  // A missing page: the information with the file name.
  w_.OpenInfoCDPage("BGV/C99.HTM");
  EXPECT_EQ(pool_.messages, QStringList{"Keine Einträge zu diesem Thema vorhanden!\r\n" +
                                        QString::fromStdString(cd_ + "bgv/C99.htm")});
  // "Alle Felder anzeigen" shows the file first.
  pool_.messages.clear();
  w_.acAlleFelder->setChecked(true);
  w_.OpenInfoCDPage("bgv\\c22.htm");
  EXPECT_EQ(pool_.messages.size(), 1);
  EXPECT_EQ(Launched().size(), 1);  // "c22.htm" does not exist, "c22.html" does
}

TEST_F(InfoCDPage, WithoutTheCDADeliveredRecordGetsTheWarning) {
  pool_.settings.HBGInfoPath = pool_.Pool() + "/keine-cd/";
  w_.OpenInfoCDPage("BGV/C22.HTML");
  ASSERT_EQ(pool_.messages.size(), 1);
  EXPECT_TRUE(pool_.messages[0].startsWith("Die Informations-CD \"BG-INFO\" ist nicht installiert."));
  EXPECT_TRUE(launcher_.launched.empty());
}

TEST_F(InfoCDPage, AnOwnRecordsLinkOpensOnlyWebPagesAndPdfs) {
  Focus(w_.cxDBSiGeGK, "Durchsturz durch Lichtkuppeln");
  ASSERT_FALSE(w_.FocusedGKNode().second.starts_with('9'));
  const std::string own = pool_.Pool() + "/eigene/";
  fs::create_directories(own);
  for (const char* name : {"merkblatt.pdf", "seite.htm", "start.sh", "programm"}) std::ofstream(own + name) << "x";
  fs::create_symlink(own + "start.sh", own + "getarnt.htm");
  struct Case {
    const char* file;
    bool opened;
  };
  for (const Case c : {Case{"merkblatt.pdf", true}, Case{"seite.htm", true}, Case{"start.sh", false},
                       Case{"programm", false}, Case{"getarnt.htm", false}}) {
    SCOPED_TRACE(c.file);
    launcher_.launched.clear();
    pool_.messages.clear();
    w_.OpenInfoCDPage(QString::fromStdString(own + c.file));
    EXPECT_EQ(launcher_.launched.size(), c.opened ? 1u : 0u);
    EXPECT_EQ(pool_.messages.size(), c.opened ? 0 : 1);
  }
  // The CD folder does not matter for an own record.
  pool_.settings.HBGInfoPath = pool_.Pool() + "/keine-cd/";
  launcher_.launched.clear();
  w_.OpenInfoCDPage(QString::fromStdString(own + "merkblatt.pdf"));
  EXPECT_EQ(launcher_.launched.size(), 1u);
}

TEST_F(ServiceCommands, FoldersFallBackToTheDatabaseFolder) {
  w_.bbOpenDataDir->trigger();
  w_.OpenFolder(pool_.Pool() + "/gibt-es-nicht/");
  ASSERT_EQ(Launched().size(), 2);
  EXPECT_EQ(QDir::cleanPath(Launched()[0]), QDir::cleanPath(QString::fromStdString(pool_.Pool())));
  EXPECT_EQ(QDir::cleanPath(Launched()[1]), QDir::cleanPath(QString::fromStdString(pool_.Data())));
  // Neither reachable: nothing opens.
  pool_.settings.Dirs->SetVar("DBDataPath", pool_.Pool() + "/weg", false);
  w_.OpenFolder(pool_.Pool() + "/gibt-es-nicht/");
  EXPECT_EQ(Launched().size(), 2);
}

TEST_F(ServiceCommands, TheHotlineOpensItsWebPageAndNothingFromTheSharedFolder) {
  // A remote-support program in the system-data folder is never started.
  std::ofstream(pool_.SysData() + "Ortelan_OS_de.exe") << "MZ";
  w_.lbHotline->trigger();
  EXPECT_EQ(Launched(), QStringList{"https://www.ortelan.example/de/hotline.htm"});
  std::ofstream(pool_.SysData() + "update.conf") << "[Update]\nServer=varnis.example\nHttps=0\n";
  w_.acNetViewer->trigger();
  EXPECT_EQ(Launched().last(), "http://www.varnis.example/de/hotline.htm");
  EXPECT_TRUE(pool_.messages.isEmpty());
  launcher_.result = false;
  w_.acNetViewer->trigger();
  EXPECT_EQ(pool_.messages, QStringList{"Fehler beim Öffnen des Moduls (NetViewer)!"});
}

}  // namespace
}  // namespace varnis::app
