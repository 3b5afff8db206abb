#!/usr/bin/env bash
# Regenerates the class icons embedded in the program: each .ico holds the
# 16, 24 and 32 pixel pictures of one icon of the Tango icon theme (public
# domain), made with icotool. Needs the Debian packages tango-icon-theme and
# icoutils; the build itself needs neither, as the .ico files are committed.
#   Frameworks/Application/make-icons.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tango=/usr/share/icons/Tango
application="$root/Frameworks/Application/Resources"
hardware="$root/Frameworks/Hardware/Conventional/Application/Resources"
server="$root/Frameworks/PresentationServer/Resources"

# resource folder, resource name, Tango context/name
icons=(
  "$application Ivra.Application.Filter actions/system-search"
  "$application Ivra.Application.Catalog mimetypes/x-office-address-book"
  "$application Ivra.Application.CatalogDynamic actions/view-refresh"
  "$application Ivra.Application.CatalogStatic mimetypes/x-office-spreadsheet"
  "$application Ivra.Application.CatalogStaticItem actions/document-new"
  "$application Ivra.Application.DomainClassField actions/document-properties"
  "$application Ivra.Application.Field mimetypes/text-x-generic"
  "$application Ivra.Application.Schedule apps/office-calendar"
  "$application Ivra.Application.Grid actions/format-justify-fill"
  "$application Ivra.Application.GridColumn actions/format-justify-left"
  "$application Ivra.Application.Report mimetypes/x-office-document"
  "$application Ivra.Application.ShortCut actions/go-jump"
  "$application Ivra.Application.ShortCutList actions/bookmark-new"
  "$application Ivra.Application.SecurityRole apps/preferences-desktop-keyboard-shortcuts"
  "$application Ivra.Application.User apps/system-users"
  "$application Ivra.Application.DomainAssignment places/network-workgroup"
  "$application Ivra.Application.Folder places/folder"
  "$application Ivra.Application.Image mimetypes/image-x-generic"
  "$application Ivra.Application.Message apps/internet-mail"
  "$hardware Ivra.Hardware.Application.Device devices/computer"
  "$hardware Ivra.Hardware.Application.Communicator devices/network-wireless"
  # The device state catalogue and the signal levels.
  "$hardware Ivra.Hardware.Application.State.Supervision apps/utilities-system-monitor"
  "$hardware Ivra.Hardware.Application.State.Disabled actions/process-stop"
  "$hardware Ivra.Hardware.Application.State.Unknown apps/help-browser"
  "$hardware Ivra.Hardware.Application.State.Normal status/weather-clear"
  "$hardware Ivra.Hardware.Application.State.BatteryHigh devices/battery"
  "$hardware Ivra.Hardware.Application.State.BatteryLow status/battery-caution"
  "$hardware Ivra.Hardware.Application.State.PasswordRequired actions/lock"
  "$hardware Ivra.Hardware.Application.State.CommunicationTrouble status/network-error"
  "$hardware Ivra.Hardware.Application.State.ButtonPressed actions/media-record"
  "$hardware Ivra.Hardware.Application.State.InputShort actions/list-remove"
  "$hardware Ivra.Hardware.Application.State.InputBreak actions/edit-cut"
  "$hardware Ivra.Hardware.Application.State.InputDoubleResistance actions/list-add"
  "$hardware Ivra.Hardware.Application.State.Trouble status/dialog-warning"
  "$hardware Ivra.Hardware.Application.State.CriticalTrouble status/dialog-error"
  "$hardware Ivra.Hardware.Application.State.TamperViolated emblems/emblem-unreadable"
  "$hardware Ivra.Hardware.Application.State.ZoneViolated status/weather-severe-alert"
  "$hardware Ivra.Hardware.Application.State.TurnedOff actions/system-shutdown"
  "$hardware Ivra.Hardware.Application.State.BatteryCritical status/software-update-urgent"
  "$hardware Ivra.Hardware.Application.SignalLevel.Critical status/stock_volume-0"
  "$hardware Ivra.Hardware.Application.SignalLevel.Low status/stock_volume-min"
  "$hardware Ivra.Hardware.Application.SignalLevel.Good status/stock_volume-med"
  "$hardware Ivra.Hardware.Application.SignalLevel.Top status/stock_volume-max"
  # The presentation server: configuration identifiers, the tooled grids' buttons, the removal plan's buttons.
  "$server Ivra.PresentationServer.ConfigurationObjectId categories/preferences-system"
  "$server Ivra.PresentationServer.Forms.Common.ToolButtonAdd actions/list-add"
  "$server Ivra.PresentationServer.Forms.Common.ToolButtonRemove actions/list-remove"
  "$server Ivra.PresentationServer.Forms.Common.ToolButtonUp actions/go-up"
  "$server Ivra.PresentationServer.Forms.Common.ToolButtonDown actions/go-down"
  "$server Ivra.PresentationServer.RemovalPlan.ButtonApply actions/media-playback-start"
  "$server Ivra.PresentationServer.RemovalPlan.ButtonCancel actions/process-stop"
  # The form's buttons: Apply, Delete, Pin and Close.
  "$server Ivra.PresentationServer.Forms.Common.ToolButtonSubmit actions/document-save"
  "$server Ivra.PresentationServer.Forms.Common.ToolButtonDelete actions/edit-delete"
  "$server Ivra.PresentationServer.Forms.Common.ToolButtonPin emblems/emblem-readonly"
  "$server Ivra.PresentationServer.Forms.Common.ToolButtonClose actions/gtk-cancel"
  # Item lists: the view settings' class icon, New, Delete, View, Search and Filter.
  "$server Ivra.PresentationServer.UnitList.View mimetypes/x-office-spreadsheet"
  "$server Ivra.PresentationServer.UnitList.ToolButtonNew actions/document-new"
  "$server Ivra.PresentationServer.UnitList.ToolButtonDelete actions/edit-delete"
  "$server Ivra.PresentationServer.UnitList.ToolButtonView actions/format-justify-fill"
  "$server Ivra.PresentationServer.Common.ToolButtonFind actions/edit-find"
  "$server Ivra.PresentationServer.Common.ToolButtonFilterApply actions/system-search"
)

for entry in "${icons[@]}"; do
  read -r folder name source <<<"$entry"
  mkdir -p "$folder"
  icotool --create --output="$folder/$name.ico" \
    "$tango/16x16/$source.png" "$tango/24x24/$source.png" "$tango/32x32/$source.png"
done
