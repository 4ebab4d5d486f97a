// A stand-in bundle: the decoded bytes and their hash are what the tests compare.
export const greeting = "bonjour – ça va ? \u2028";
document.getElementById("page").dataset.loaded = "yes";
