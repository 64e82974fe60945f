// The "ZINTH Plugins" page; its content arrives with a later change, the page keeps its place in the registry.
import QtQuick
import "../components"

StandInPage {
    title: "ZINTH Plugins"
    subtitle: "Eklentileri keşfedin ve yönetin."
    icon: "puzzle"
}
