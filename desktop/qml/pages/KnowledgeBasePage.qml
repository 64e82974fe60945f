// The "Knowledge" page; its content arrives with a later change, the page keeps its place in the registry.
import QtQuick
import "../components"

StandInPage {
    title: "Knowledge"
    subtitle: "Yapay zeka destekli bilgi bankalarınız burada görünecek."
    icon: "brain"
}
