// Test helper: an order of the fixture ORDER.INI (3 x the single-user
// licence, 1 x the data package) for a delivery address in Berlin.
#pragma once

#include "service/order_list.h"

#include <string>

namespace varnis::service::testing {

inline const std::string kOrderIni = std::string(SERVICE_TEST_DATA) + "/ORDER.INI";

inline OrderData SampleOrder() {
  OrderList list = LoadOrderList(kOrderIni, "");
  OrderData order;
  order.Seller = list.Seller;
  order.Deliver.Vorname = "Max";
  order.Deliver.Name = "Muster";
  order.Deliver.Zusatz = "Bau GmbH";
  order.Deliver.Strasse = "Hauptstraße 1";
  order.Deliver.Land = "D";
  order.Deliver.PLZ = "10115";
  order.Deliver.Ort = "Berlin";
  order.Deliver.Telefon = "030 1";
  order.Deliver.Fax = "030 2";
  order.Deliver.eMail = "max@bau.example";
  order.Deliver.Ansprechpartner = "Frau Weber";
  order.Date = "14.03.2026";
  order.PriceListLine = list.PriceListLine();
  list.Products[0].Menge = 3;
  list.Products[2].Menge = 1;
  order.Ordered = {list.Products[0], list.Products[2]};
  return order;
}

}  // namespace varnis::service::testing
