// The "Sites" page; its content arrives with a later change, the page keeps its place in the registry.
import QtQuick
import "../components"

StandInPage {
    title: "Sites"
    subtitle: "Oluşturduğunuz ve paylaşılan siteler burada listelenecek."
    icon: "globe"
}
