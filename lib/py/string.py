# Character-class constants.

ascii_lowercase = "abcdefghijklmnopqrstuvwxyz"
ascii_uppercase = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
ascii_letters = ascii_lowercase + ascii_uppercase
digits = "0123456789"
hexdigits = "0123456789abcdefABCDEF"
whitespace = " \t\n\r\x0b\x0c"
punctuation = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"
