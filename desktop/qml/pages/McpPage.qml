// The "MCP (Model Context Protocol) Yöneticisi" page; its content arrives with a later change, the page keeps its place in the registry.
import QtQuick
import "../components"

StandInPage {
    title: "MCP (Model Context Protocol) Yöneticisi"
    subtitle: "Model bağlam sunucularınızı yönetin."
    icon: "plug"
}
