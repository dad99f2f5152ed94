#!/usr/bin/env bash
# Installs everything needed to build, run and test Tavi on Debian 12.
# Quick when everything is already present: apt is only touched for missing packages.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git clang-format clang libclang-rt-14-dev lld
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools qt6-websockets-dev
  qt6-image-formats-plugins qt6-qpa-plugins qt6-wayland libgl-dev libxkbcommon-dev libfontconfig-dev
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-templates qml6-module-qtquick-window qml6-module-qtqml-workerscript
  qml6-module-qttest qml6-module-qtquick-dialogs qml6-module-qt-labs-platform
  qml6-module-qt-labs-qmlmodels qml6-module-qtqml-models
  qcoro-qt6-dev qtkeychain-qt6-dev libgumbo-dev nlohmann-json3-dev libsqlite3-dev sqlite3
  fonts-noto-cjk gnome-keyring dbus dbus-x11 libsecret-1-0 libsecret-tools xvfb xauth
  chromium at-spi2-core python3-pyatspi xdotool imagemagick desktop-file-utils python3-dbus python3-gi
  # The image picker: Qt's own file dialog imports Qt.labs.folderlistmodel (Qt 6.4 crashes opening it without);
  # the portal theme hands the dialog to a desktop portal where one runs, tested with GTK's chooser (gdbus
  # ends the test's portals by the process ids the bus names).
  qml6-module-qt-labs-folderlistmodel qt6-xdgdesktopportal-platformtheme xdg-desktop-portal xdg-desktop-portal-gtk
  libglib2.0-bin
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi

# The reference MCP servers the tests run against, pinned by tests/mcp-servers/package-lock.json and
# installed into that folder (never globally). Without Node.js those tests say so and skip.
mcp_servers="$(cd "$(dirname "$0")/.." && pwd)/tests/mcp-servers"
if command -v npm >/dev/null 2>&1; then
  if [ ! -d "$mcp_servers/node_modules" ] || [ "$mcp_servers/package-lock.json" -nt "$mcp_servers/node_modules" ]; then
    echo "setup: installing the reference MCP servers into tests/mcp-servers"
    (cd "$mcp_servers" && npm ci --no-audit --no-fund --loglevel=error)
  fi
else
  echo "setup: no Node.js; the tests against the reference MCP servers will be skipped"
fi
