#!/usr/bin/env bash
# Regenerates the configurator's own action icons from the Tango icon theme
# (public domain), 16, 24 and 32 pixels each, made with icotool. Needs the
# Debian packages tango-icon-theme and icoutils; the build needs neither, as
# the .ico files are committed.
#   Products/Varnholt/make-icons.sh
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
tango=/usr/share/icons/Tango
resources="$root/Resources"

# resource name, Tango context/name
icons=(
  "Ivra.Hardware.Presentation.Action.Connect status/network-idle"
  "Ivra.Hardware.Presentation.Action.Disconnect status/network-offline"
  "Ivra.Hardware.Presentation.Action.UploadFirmware actions/go-up"
  "Ivra.Hardware.Presentation.Action.Save actions/document-save"
  "Ivra.Hardware.Presentation.Action.ReadLog mimetypes/text-x-generic"
  "Ivra.Hardware.Presentation.Common.Settings categories/preferences-system"
  "Ivra.Hardware.Presentation.Common.Ethernet devices/network-wired"
  "Ivra.Hardware.Presentation.Common.Wifi devices/network-wireless"
  "Ivra.Hardware.Presentation.Action.Read actions/go-down"
  "Ivra.Hardware.Presentation.Action.Write actions/go-up"
  "Ivra.Hardware.Presentation.Action.FactorySettings actions/edit-undo"
  "Ivra.Hardware.Presentation.Action.Stop actions/process-stop"
  "Ivra.Hardware.Presentation.Action.Restart actions/view-refresh"
  "Ivra.Hardware.Presentation.Action.SetTime actions/appointment-new"
  "Ivra.Hardware.Presentation.Action.RegisterExpansions actions/edit-find-replace"
  "Ivra.Hardware.Presentation.Action.New actions/document-new"
  "Ivra.Hardware.Presentation.Action.Open actions/document-open"
  "Ivra.Hardware.Presentation.Action.Download.Debug actions/go-down"
  "Ivra.Hardware.Presentation.Action.Export actions/document-save"
)

mkdir -p "$resources"
for entry in "${icons[@]}"; do
  read -r name source <<<"$entry"
  icotool --create --output="$resources/$name.ico" \
    "$tango/16x16/$source.png" "$tango/24x24/$source.png" "$tango/32x32/$source.png"
done
