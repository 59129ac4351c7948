// The printed order form, for faxing.
//
// PrintOrderForm lays the order out on A4 portrait pages in millimetres
// (margins left 20, right 10, top 20, bottom 20, measured from the paper's
// edge): the big "Fax <number>" heading, the sender line, the seller's and
// the delivery address side by side, a differing invoice address, the
// ordered products with unit and position prices, the net total, the price
// notes and the lines for place, date and signature. From the second page
// on, each page starts with "Bestellung <sender line>" and the page number.
//
// The device may be a printer or a PDF writer; its page layout is set here
// (a printer should be in full-page mode, so that its origin is the paper's
// corner). Texts use Arial (or the font the system puts in its place).
// GUI thread only.
#pragma once

#include "service/order_list.h"

class QPagedPaintDevice;

namespace varnis::service {

// Prints the order; answers the number of pages.
int PrintOrderForm(QPagedPaintDevice& device, const OrderData& order,
                   const platform::FormatSettings& settings = platform::DefaultFormatSettings());

}  // namespace varnis::service
