// Entry document of the desktop interface: the one main window.
import QtQuick

Shell {}
