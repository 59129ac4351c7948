# The texts of the version blocks (layout: platform/core/version_block.h).
#
# Product name and version come from the CMake project; the maker's texts are
# set once here; file description and comments come from the table below,
# one row per executable. The about and information windows show them.

set(VARNIS_COMPANY_NAME "Ortelan GmbH")
set(VARNIS_LEGAL_COPYRIGHT "Copyright © Ortelan GmbH")

# Rows: "<executable>|<file description>|<comments>". An executable without
# a row of its own (the test programs) takes the row "*". No text may hold
# a "|" or a ";".
set(VARNIS_VERSION_TEXT_TABLE
  "varnis4|Varnis4 – Arbeitsschutztexte für Baustellen|Gefährdungen, Maßnahmen und Unterlagen für spätere Arbeiten"
  "purgent|Purgent – entfernt die Installationsdatei|Räumt nach dem Ende der Installation auf"
  "dbsrvr|KORVEX-Datenbankserver|Stellt KORVEX-Datenbanken im Netz bereit"
  "varnis_controls_demo|Varnis – Vorführung der Steuerelemente|Zeichnet jedes Steuerelement in ein Bild"
  "*|Varnis – Testprogramm|Prüft einen Teil von Varnis"
)

# Sets <out_description> and <out_comments> to the row of an executable.
function(varnis_version_row program out_description out_comments)
  set(_found "")
  foreach(_row IN LISTS VARNIS_VERSION_TEXT_TABLE)
    string(REPLACE "|" ";" _cells "${_row}")
    list(GET _cells 0 _name)
    if(_name STREQUAL program OR (_name STREQUAL "*" AND _found STREQUAL ""))
      set(_found "${_cells}")
    endif()
  endforeach()
  list(GET _found 1 _description)
  list(GET _found 2 _comments)
  set(${out_description} "${_description}" PARENT_SCOPE)
  set(${out_comments} "${_comments}" PARENT_SCOPE)
endfunction()
