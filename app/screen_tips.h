// The screen tips of the service buttons of the main window: header and
// description texts by kind, the common footer with the hotline, and the
// assignment to the window's commands at creation.
//
// Kinds: 0 version check, 1 hotline, 2 diagnosis, 4 data folder, 5 temp
// folder, 6 settings folder, 7 info, 8 order assistant, 9 help. Other kinds
// have no texts. GUI thread only.
#pragma once

#include <QString>

namespace varnis::controls {
class TScreenTipRepository;
struct TScreenTip;
}  // namespace varnis::controls

namespace varnis::app {

class TfrmHaupt;

// The support contact in the footer (configuration of the installation).
inline constexpr char kHotlineContact[] = "+49 (0)30 123456-99, support@ortelan.example";

struct TScreenTipTexts {
  QString header;
  QString description;  // paragraphs separated by CR LF pairs
};

// The texts of a kind; both empty for a kind without texts.
TScreenTipTexts ServiceScreenTipTexts(int kind);

// Adds the tip of a kind to the repository and returns it; nullptr (and no
// tip added) for a kind without texts.
controls::TScreenTip* CreateServiceScreenTip(controls::TScreenTipRepository& repository, int kind,
                                             bool useStandardFooter);

// "Hotline: " and the support contact.
void SetScreenTipFooter(controls::TScreenTipRepository& repository);

// Creates the tips of kinds 0..9 and gives them to the window's commands.
void CreateServiceScreenTips(TfrmHaupt& window);

}  // namespace varnis::app
