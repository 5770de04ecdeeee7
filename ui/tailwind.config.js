/** @type {import('tailwindcss').Config} */
export default {
  // Test files are left out so that their markup adds no styles.
  content: ['./index.html', './src/**/*.{js,jsx}', '!./src/**/*.test.{js,jsx}', '!./src/test/**'],
  theme: { extend: {} },
  plugins: [],
};
