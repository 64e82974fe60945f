// What a reply's links may do: only web and mail links leave the program.
.pragma library

function isOpenableLink(link) {
    return /^(https?:\/\/|mailto:)/i.test(String(link));
}
