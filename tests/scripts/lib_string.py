# string's character-class constants.
import string

for name in ["ascii_letters", "ascii_lowercase", "ascii_uppercase", "digits",
             "hexdigits", "whitespace", "punctuation"]:
    value = getattr(string, name)
    print(name, len(value), repr(value))
print(string.ascii_letters == string.ascii_lowercase + string.ascii_uppercase)
print([c for c in string.punctuation] == sorted(string.punctuation))
