d = f"""{
    x  # a comment
    + 1
}"""
