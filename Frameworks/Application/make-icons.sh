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
)

for entry in "${icons[@]}"; do
  read -r folder name source <<<"$entry"
  mkdir -p "$folder"
  icotool --create --output="$folder/$name.ico" \
    "$tango/16x16/$source.png" "$tango/24x24/$source.png" "$tango/32x32/$source.png"
done
